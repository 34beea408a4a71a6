#pragma once

#include "models/cash_machine_event.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtNetwork/QHostAddress>

#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace vostrel {

struct CashMachineEventListenerOptions {
    // 0 picks a free port (tests).
    quint16 port = 55561;
    // The interface listened on: all IPv4 interfaces by default.
    QHostAddress address = QHostAddress::AnyIPv4;
    // Whether a connection comes from the configured machine; others are closed unread.
    std::function<bool(const QHostAddress& peer)> acceptsPeer;
    std::function<void(const CashMachineEvent& event)> observer;
    // An event longer than this is dropped up to its terminator.
    qsizetype maxEventBytes = 1024 * 1024;
};

// The raw TCP transport of the machine's events: zero-terminated documents on connections the
// machine opens, any number at once. Nothing that arrives here can fail a payment: odd events
// are logged and dropped, and a connection's trouble ends only that connection.
class CashMachineEventListener : public QObject {
    Q_OBJECT

public:
    using Options = CashMachineEventListenerOptions;

    explicit CashMachineEventListener(Options options, QObject* parent = nullptr);
    ~CashMachineEventListener() override;

    // Binds the port exclusively; false when it cannot.
    bool start();
    void stop();
    std::optional<quint16> boundPort() const;

private:
    struct Connection {
        QByteArray buffer;
        // Dropping the rest of an oversized event, up to its terminator.
        bool skipping = false;
        int delivered = 0;
        QString label;
    };

    void _accept();
    void _read(QTcpSocket* socket);
    void _deliver(Connection& connection, const QByteArray& bytes);
    void _close(QTcpSocket* socket);

    Options _options;
    QTcpServer* _server = nullptr;
    QHash<QTcpSocket*, Connection> _connections;
};

} // namespace vostrel
