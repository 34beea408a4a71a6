#include "data/mdns/mdns_client.h"

#include <QtNetwork/QNetworkDatagram>
#include <QtNetwork/QNetworkInterface>
#include <QtNetwork/QUdpSocket>

namespace vostrel {

namespace {

constexpr quint16 kMdnsPort = 5353;
const QHostAddress kMdnsGroup(QStringLiteral("224.0.0.251"));
// What RFC 6762 asks of every mDNS packet, so link-local answers are not dropped as routed.
constexpr int kMulticastTtl = 255;

QList<QNetworkInterface> multicastInterfaces() {
    QList<QNetworkInterface> found;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
            !flags.testFlag(QNetworkInterface::CanMulticast)) {
            continue;
        }
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                found.append(interface);
                break;
            }
        }
    }
    return found;
}

} // namespace

MdnsClient::MdnsClient(QObject* parent)
    : QObject(parent) {
}

MdnsClient::~MdnsClient() = default;

std::optional<QString> MdnsClient::open() {
    _socket = new QUdpSocket(this);
    if (!_socket->bind(QHostAddress::AnyIPv4, 0)) {
        return _socket->errorString();
    }
    _socket->setSocketOption(QAbstractSocket::MulticastTtlOption, kMulticastTtl);
    connect(_socket, &QUdpSocket::readyRead, this, &MdnsClient::_read);
    return std::nullopt;
}

void MdnsClient::ask(const QStringList& name, DnsType type) {
    if (!_socket) {
        return;
    }
    const QByteArray query = encodeDnsQuery(_nextId++, name, type);
    const QList<QNetworkInterface> interfaces = multicastInterfaces();
    if (interfaces.isEmpty()) {
        _socket->writeDatagram(query, kMdnsGroup, kMdnsPort);
        return;
    }
    for (const QNetworkInterface& interface : interfaces) {
        _socket->setMulticastInterface(interface);
        _socket->writeDatagram(query, kMdnsGroup, kMdnsPort);
    }
}

void MdnsClient::_read() {
    while (_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = _socket->receiveDatagram();
        const auto message = parseDnsMessage(datagram.data());
        if (message && message->isResponse && !message->records.isEmpty()) {
            Q_EMIT recordsArrived(message->records);
        }
    }
}

} // namespace vostrel
