/*
 * Answers mDNS questions from an in-memory record table over UDP on the loopback interface.
 * start() binds port 5353 and joins the mDNS group, and readyRead drives _read. _read filters each
 * datagram, parses its first question and logs it in _queries. _answer then builds a response from
 * the matching records and, when _additional is set, the SRV and A records they lead to. The
 * response goes back to the sender's address and port, _copies times, either at once or after
 * _delay. Names in each packet are encoded by a fresh NameWriter, which compresses repeated
 * suffixes.
 */
#include "simulated_mdns_responder.h"

#include <QtCore/QHash>
#include <QtCore/QTimer>
#include <QtCore/QtEndian>
#include <QtNetwork/QNetworkDatagram>
#include <QtNetwork/QNetworkInterface>
#include <QtNetwork/QUdpSocket>

namespace vostrel::fakes {

namespace {

constexpr quint16 kPort = 5353;
const QHostAddress kGroup(QStringLiteral("224.0.0.251"));
// Question type 255 matches records of every type in the matching lambda of _answer.
constexpr quint16 kAnyType = 255;

void put16(QByteArray& out, quint16 value) {
    char bytes[2];
    qToBigEndian(value, bytes);
    out.append(bytes, 2);
}

void put32(QByteArray& out, quint32 value) {
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

// Names are written dotted, a dot inside a label escaped as "\." ("Bar\.v2._printer._tcp.local").
QStringList splitName(const QString& dotted) {
    // The list starts with one empty label so the first character has a label to go into.
    // removeAll then drops the empty labels left by leading, trailing or doubled dots, so
    // "a..local." gives ["a", "local"].
    QStringList labels{QString()};
    for (qsizetype i = 0; i < dotted.size(); ++i) {
        // A backslash takes the next character into the label. A backslash as the last character
        // falls to the else branch and is kept.
        if (dotted[i] == u'\\' && i + 1 < dotted.size()) {
            labels.last().append(dotted[++i]);
        } else if (dotted[i] == u'.') {
            labels.append(QString());
        } else {
            labels.last().append(dotted[i]);
        }
    }
    labels.removeAll(QString());
    return labels;
}

QString joinName(const QStringList& labels) {
    QStringList escaped;
    // The label is taken by value, so replace() leaves the caller's list unchanged.
    for (QString label : labels) {
        escaped.append(label.replace(u'.', QStringLiteral("\\.")));
    }
    return escaped.join(u'.');
}

// Writes names with compression: a suffix already written is replaced by a pointer to it.
class NameWriter {
public:
    void write(QByteArray& out, const QString& dotted) {
        QStringList labels = splitName(dotted);
        while (!labels.isEmpty()) {
            // The key is lower-cased, so "Foo.local" can point at an earlier "foo.local". The
            // pointer keeps the casing that was written first.
            const QString suffix = joinName(labels).toLower();
            if (const auto at = _offsets.constFind(suffix); at != _offsets.cend()) {
                // The top two bits 0xC000 mark a pointer, and the low 14 bits hold the offset of
                // the earlier suffix.
                put16(out, quint16(0xC000 | *at));
                return;
            }
            // Only offsets below 0x3FFF are recorded because larger ones do not fit in 14 bits.
            // Suffixes past that point are written in full each time.
            if (out.size() < 0x3FFF) {
                _offsets.insert(suffix, int(out.size()));
            }
            const QByteArray label = labels.takeFirst().toUtf8();
            out.append(char(label.size()));
            out.append(label);
        }
        // A name that ended without a pointer is closed by a zero-length label.
        out.append('\0');
    }

private:
    QHash<QString, int> _offsets;
};

// Reads the question's name, uncompressed as clients send it.
QString questionName(const QByteArray& bytes, int& at) {
    QStringList labels;
    while (at < bytes.size()) {
        const int length = quint8(bytes[at]);
        ++at;
        if (length == 0) {
            return joinName(labels);
        }
        // Compression pointers (0xC0 and above) and labels that run past the end stop parsing. The
        // empty result makes _read drop the query.
        if (length > 63 || at + length > bytes.size()) {
            break;
        }
        labels.append(QString::fromUtf8(bytes.mid(at, length)));
        at += length;
    }
    return QString();
}

} // namespace

SimulatedMdnsResponder::SimulatedMdnsResponder(QObject* parent)
    : QObject(parent)
    , _socket(new QUdpSocket(this)) {
    connect(_socket, &QUdpSocket::readyRead, this, &SimulatedMdnsResponder::_read);
}

SimulatedMdnsResponder::~SimulatedMdnsResponder() = default;

bool SimulatedMdnsResponder::start() {
    // ShareAddress and ReuseAddressHint let the socket share port 5353 with other listeners on the
    // same host.
    if (!_socket->bind(QHostAddress::AnyIPv4, kPort,
                       QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        _error = _socket->errorString();
        return false;
    }
    // Only the first loopback interface found joins the group, after which the function returns.
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        if (interface.flags().testFlag(QNetworkInterface::IsLoopBack)) {
            if (!_socket->joinMulticastGroup(kGroup, interface)) {
                _error = _socket->errorString();
                return false;
            }
            return true;
        }
    }
    _error = QStringLiteral("no loopback interface");
    return false;
}

void SimulatedMdnsResponder::addPrinter(const QString& instance, const QString& serviceType,
                                        const QString& host, quint16 port, const QString& address) {
    // The instance is escaped as a single label, so "Bar.v2" under "_printer._tcp.local" becomes
    // "Bar\.v2._printer._tcp.local".
    const QString instanceName = joinName({instance}) + u'.' + serviceType;
    addRecord({SimMdnsRecord::Type::ptr, serviceType, instanceName, 0, QString()});
    addRecord({SimMdnsRecord::Type::srv, instanceName, host, port, QString()});
    if (!address.isEmpty()) {
        addRecord({SimMdnsRecord::Type::a, host, QString(), 0, address});
    }
}

void SimulatedMdnsResponder::addRecord(const SimMdnsRecord& record) {
    _records.append(record);
}

void SimulatedMdnsResponder::moveHost(const QString& host, const QString& address) {
    for (SimMdnsRecord& record : _records) {
        if (record.type == SimMdnsRecord::Type::a && record.name.compare(host, Qt::CaseInsensitive) == 0) {
            record.address = address;
        }
    }
}

void SimulatedMdnsResponder::_read() {
    while (_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = _socket->receiveDatagram();
        const QByteArray bytes = datagram.data();
        // Answers of other responders, and anything too short for one question.
        if (bytes.size() < 17 || (quint8(bytes[2]) & 0x80) != 0 || datagram.senderPort() == kPort) {
            continue;
        }
        const quint16 id = qFromBigEndian<quint16>(bytes.constData());
        int at = 12;
        const QString name = questionName(bytes, at);
        // The question type and class need four bytes after the name.
        if (name.isEmpty() || at + 4 > bytes.size()) {
            continue;
        }
        const quint16 type = qFromBigEndian<quint16>(bytes.constData() + at);
        // The query is logged before any answer is built, so queries with no matching record still
        // show up in queries().
        _queries.append({name, type, quint16(datagram.senderPort())});
        Q_EMIT queried();
        // The question slice runs from the end of the header through type and class, that is
        // offset 12 to at + 4.
        const QByteArray answer = _answer(id, bytes.mid(12, at + 4 - 12), name, type);
        if (answer.isEmpty()) {
            continue;
        }
        const QHostAddress to = datagram.senderAddress();
        const quint16 port = quint16(datagram.senderPort());
        // The lambda captures the packet and its destination by value, so a delayed send still has
        // them after the loop has moved on.
        auto send = [this, answer, to, port] {
            for (int copy = 0; copy < _copies; ++copy) {
                _socket->writeDatagram(answer, to, port);
            }
        };
        if (_delay.count() > 0) {
            QTimer::singleShot(_delay, this, send);
        } else {
            send();
        }
    }
}

QByteArray SimulatedMdnsResponder::_answer(quint16 id, const QByteArray& question, const QString& name,
                                           quint16 type) const {
    auto matching = [this](const QString& wanted, quint16 wantedType) {
        QList<SimMdnsRecord> found;
        for (const SimMdnsRecord& record : _records) {
            if ((wantedType == kAnyType || quint16(record.type) == wantedType) &&
                record.name.compare(wanted, Qt::CaseInsensitive) == 0) {
                found.append(record);
            }
        }
        return found;
    };
    const QList<SimMdnsRecord> answers = matching(name, type);
    if (answers.isEmpty()) {
        return {};
    }
    QList<SimMdnsRecord> additional;
    // A PTR answer adds the SRV records of its instance. The A records of every SRV host are then
    // added, whether the SRV came from a PTR or was itself an answer.
    if (_additional) {
        for (const SimMdnsRecord& record : answers) {
            QList<SimMdnsRecord> services;
            if (record.type == SimMdnsRecord::Type::ptr) {
                services = matching(record.target, quint16(SimMdnsRecord::Type::srv));
                additional += services;
            } else if (record.type == SimMdnsRecord::Type::srv) {
                services = {record};
            }
            for (const SimMdnsRecord& service : services) {
                additional += matching(service.target, quint16(SimMdnsRecord::Type::a));
            }
        }
    }

    QByteArray out;
    put16(out, id);
    // The header is followed by the counts: one question, the answers, no authority records and
    // the additional records.
    put16(out, 0x8400); // a response, authoritative
    put16(out, 1);
    put16(out, quint16(answers.size()));
    put16(out, 0);
    put16(out, quint16(additional.size()));
    NameWriter names;
    // The question is echoed as asked; its name is written through the writer so answers can
    // point into it.
    names.write(out, name);
    // The last four bytes of the question are its type and class, echoed exactly as the client
    // sent them.
    out.append(question.right(4));
    for (const SimMdnsRecord& record : answers + additional) {
        names.write(out, record.name);
        put16(out, quint16(record.type));
        // The class is 1 (IN), written without the cache-flush bit.
        put16(out, 1);
        put32(out, record.ttl);
        // A zero RDLENGTH is written as a placeholder and overwritten once the record data has
        // been written and its size is known.
        const qsizetype lengthAt = out.size();
        put16(out, 0);
        const qsizetype dataAt = out.size();
        switch (record.type) {
        case SimMdnsRecord::Type::a:
            put32(out, QHostAddress(record.address).toIPv4Address());
            break;
        case SimMdnsRecord::Type::ptr:
            names.write(out, record.target);
            break;
        case SimMdnsRecord::Type::srv:
            // Priority and weight are both zero, then the port and the target name follow.
            put16(out, 0);
            put16(out, 0);
            put16(out, record.port);
            names.write(out, record.target);
            break;
        }
        qToBigEndian(quint16(out.size() - dataAt), out.data() + lengthAt);
    }
    return out;
}

} // namespace vostrel::fakes
