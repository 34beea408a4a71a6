#include "services/printing/mdns_printer_browse.h"

#include "data/mdns/mdns_client.h"

#include <QtCore/QTimer>

namespace vostrel {

namespace {

constexpr auto kAskAgainEvery = std::chrono::seconds(1);

const QList<QStringList>& serviceTypes() {
    static const QList<QStringList> types = {
        {QStringLiteral("_pdl-datastream"), QStringLiteral("_tcp"), QStringLiteral("local")},
        {QStringLiteral("_printer"), QStringLiteral("_tcp"), QStringLiteral("local")}};
    return types;
}

QString nameKey(const QStringList& name) {
    return name.join(u'.').toLower();
}

bool isServiceType(const QStringList& name) {
    for (const QStringList& type : serviceTypes()) {
        if (sameDnsName(name, type)) {
            return true;
        }
    }
    return false;
}

QString withoutLocal(QStringList host) {
    if (!host.isEmpty() && host.last().compare(QLatin1String("local"), Qt::CaseInsensitive) == 0) {
        host.removeLast();
    }
    return host.join(u'.');
}

} // namespace

quint16 rawPrintPort(quint16 announced) {
    return announced == 0 || announced == 515 || announced == 631 ? quint16(9100) : announced;
}

MdnsPrinterBrowse::MdnsPrinterBrowse(QObject* parent)
    : QObject(parent)
    , _client(new MdnsClient(this))
    , _retry(new QTimer(this))
    , _deadline(new QTimer(this)) {
    _retry->setInterval(kAskAgainEvery);
    _deadline->setSingleShot(true);
    connect(_retry, &QTimer::timeout, this, &MdnsPrinterBrowse::_askOpenQuestions);
    connect(_deadline, &QTimer::timeout, this, &MdnsPrinterBrowse::finishNow);
    connect(_client, &MdnsClient::recordsArrived, this, &MdnsPrinterBrowse::_take);
}

MdnsPrinterBrowse::~MdnsPrinterBrowse() = default;

void MdnsPrinterBrowse::alsoAskForHost(const QString& hostname) {
    _askedHost = dnsLabels(hostname.trimmed());
    if (_askedHost.isEmpty() || _askedHost.last().compare(QLatin1String("local"), Qt::CaseInsensitive) != 0) {
        _askedHost.append(QStringLiteral("local"));
    }
}

std::optional<QString> MdnsPrinterBrowse::start(std::chrono::milliseconds deadline) {
    if (auto error = _client->open()) {
        return error;
    }
    _deadline->start(deadline);
    _retry->start();
    // From the event loop, so that an early answer never finds the caller not yet listening.
    QTimer::singleShot(0, this, &MdnsPrinterBrowse::_askOpenQuestions);
    return std::nullopt;
}

void MdnsPrinterBrowse::finishNow() {
    if (_finished) {
        return;
    }
    _finished = true;
    _retry->stop();
    _deadline->stop();
    // Queued: whoever awaits the end may drop this browse at once, and the record handling that
    // ended it must first return.
    QTimer::singleShot(0, this, [this] { Q_EMIT finished(); });
}

void MdnsPrinterBrowse::_askOpenQuestions() {
    if (_finished) {
        return;
    }
    for (const QStringList& type : serviceTypes()) {
        _client->ask(type, DnsType::ptr);
    }
    if (!_askedHost.isEmpty() && _hostAddresses.isEmpty()) {
        _client->ask(_askedHost, DnsType::a);
    }
    for (const Instance& instance : std::as_const(_instances)) {
        if (!instance.host) {
            _client->ask(instance.name, DnsType::srv);
        } else if (!_addresses.contains(nameKey(*instance.host))) {
            _client->ask(*instance.host, DnsType::a);
        }
    }
}

void MdnsPrinterBrowse::_take(const QList<DnsRecord>& records) {
    if (_finished) {
        return;
    }
    QList<QStringList> newInstances;
    QList<QStringList> newHosts;
    QSet<QString> seenInstances;
    for (const Instance& instance : std::as_const(_instances)) {
        seenInstances.insert(nameKey(instance.name));
    }
    // Take every record of the answer first: its additional records may answer what its own
    // answers would otherwise make us ask.
    QHash<QString, std::pair<QStringList, quint16>> services;
    for (const DnsRecord& record : records) {
        if (record.ttl == 0) {
            continue; // a goodbye: the record is being withdrawn
        }
        if (record.type == quint16(DnsType::ptr) && isServiceType(record.name) && record.target.size() > 3 &&
            !seenInstances.contains(nameKey(record.target))) {
            seenInstances.insert(nameKey(record.target));
            _instances.append(Instance{record.target, std::nullopt, 0});
            newInstances.append(record.target);
        } else if (record.type == quint16(DnsType::srv)) {
            services.insert(nameKey(record.name), {record.target, record.port});
        } else if (record.type == quint16(DnsType::a)) {
            QStringList& known = _addresses[nameKey(record.name)];
            if (!known.contains(record.address)) {
                known.append(record.address);
            }
            if (!_askedHost.isEmpty() && sameDnsName(record.name, _askedHost) &&
                !_hostAddresses.contains(record.address)) {
                _hostAddresses.append(record.address);
                Q_EMIT hostAddressFound(record.address);
                if (_finished) {
                    return;
                }
            }
        }
    }
    for (Instance& instance : _instances) {
        const auto service = services.constFind(nameKey(instance.name));
        if (!instance.host && service != services.cend()) {
            instance.host = service->first;
            instance.port = service->second;
            newHosts.append(service->first);
        }
    }
    for (const QStringList& name : std::as_const(newInstances)) {
        if (!services.contains(nameKey(name))) {
            _client->ask(name, DnsType::srv);
        }
    }
    for (const QStringList& host : std::as_const(newHosts)) {
        if (!_addresses.contains(nameKey(host))) {
            _client->ask(host, DnsType::a);
        }
    }
    _resolve();
}

void MdnsPrinterBrowse::_resolve() {
    for (const Instance& instance : std::as_const(_instances)) {
        if (!instance.host) {
            continue;
        }
        for (const QString& address : _addresses.value(nameKey(*instance.host))) {
            DiscoveredPrinter printer;
            printer.address = address;
            printer.port = rawPrintPort(instance.port);
            printer.target = withoutLocal(*instance.host);
            printer.serviceName = instance.name.first();
            const QString key = address + u':' + QString::number(printer.port);
            if (_keys.contains(key)) {
                continue;
            }
            _keys.insert(key);
            _printers.append(printer);
            Q_EMIT printerFound(printer);
            if (_finished) {
                return;
            }
        }
    }
}

} // namespace vostrel
