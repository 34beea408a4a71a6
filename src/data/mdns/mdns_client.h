#pragma once

#include "data/mdns/dns_message.h"

#include <QtCore/QObject>

class QUdpSocket;

namespace vostrel {

// A one-shot mDNS querier. It sends from an ephemeral port, never 5353: on Windows the system
// responder holds 5353, and a query from another port is answered straight back to that port
// (the "legacy unicast" answer every responder gives), so no multicast group is joined and
// nothing else on this PC is disturbed.
class MdnsClient : public QObject {
    Q_OBJECT

public:
    explicit MdnsClient(QObject* parent = nullptr);
    ~MdnsClient() override;

    // Binds the socket; the error text when that fails.
    std::optional<QString> open();
    // Asks on every up, multicast-capable IPv4 interface, or through the default route when there
    // is none. Sending errors are left to the caller's time bound: an unanswered query looks alike.
    void ask(const QStringList& name, DnsType type);

Q_SIGNALS:
    // The records of one well-formed answer; malformed datagrams and queries are dropped.
    void recordsArrived(const QList<vostrel::DnsRecord>& records);

private:
    void _read();

    QUdpSocket* _socket = nullptr;
    quint16 _nextId = 1;
};

} // namespace vostrel
