#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtNetwork/QHostAddress>

#include <chrono>
#include <deque>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace vostrel::fakes {

// How the printer treats one connection.
struct SimPrinterBehaviour {
    enum class Mode {
        // Reads everything as fast as it comes.
        normal,
        // Takes the connection and never reads a byte: the sender's buffers fill up and it stalls.
        stall,
        // Reads resetAfterBytes bytes, then resets the connection.
        resetAfterBytes,
        // Reads chunkBytes every interval.
        slowRead,
    };

    Mode mode = Mode::normal;
    qint64 resetAfterBytes = 0;
    qint64 chunkBytes = 4096;
    std::chrono::milliseconds interval{10};

    static SimPrinterBehaviour stalled() { return {Mode::stall}; }
    static SimPrinterBehaviour resetAfter(qint64 bytes) { return {Mode::resetAfterBytes, bytes}; }
    static SimPrinterBehaviour slow(qint64 chunkBytes, std::chrono::milliseconds interval) {
        return {Mode::slowRead, 0, chunkBytes, interval};
    }
};

// One connection as the printer saw it. Times are milliseconds on one monotonic clock shared by
// every simulated printer of the process, so connections to different printers compare.
struct SimPrinterConnection {
    qint64 openedAtMs = 0;
    std::optional<qint64> closedAtMs;
    QByteArray bytes;
    // Another connection to this printer was open when this one was accepted.
    bool overlapped = false;
    bool wasReset = false;

    bool isOpen() const { return !closedAtMs.has_value(); }
};

// Two connections were open at the same moment.
bool simConnectionsOverlap(const SimPrinterConnection& a, const SimPrinterConnection& b);

// A raw TCP (port 9100 style) ESC/POS printer on loopback. It records every connection's bytes
// with timestamps, flags connections that overlap, and answers the real-time status request
// (DLE EOT n) with a status byte. Behaviours can be queued per connection; a connection without a
// queued one takes the default.
class SimulatedTcpPrinter : public QObject {
    Q_OBJECT

public:
    explicit SimulatedTcpPrinter(QObject* parent = nullptr);
    ~SimulatedTcpPrinter() override;

    // A receive buffer below the system's autotuned one makes a stalled printer stall the sender
    // with a much smaller job. Takes effect for connections accepted after the next listen.
    void setReceiveBufferBytes(int bytes) { _receiveBufferBytes = bytes; }

    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 port() const { return _port; }
    QHostAddress address() const { return _address; }

    // Stop listening while keeping the port: connections are refused until acceptConnections.
    void refuseConnections();
    bool acceptConnections();

    void setDefaultBehaviour(const SimPrinterBehaviour& behaviour) { _defaultBehaviour = behaviour; }
    // The next accepted connection takes this behaviour (first queued, first used).
    void queueBehaviour(const SimPrinterBehaviour& behaviour) { _queued.push_back(behaviour); }

    // The reply to DLE EOT n; none stops answering. 0x12 is "online, no error, paper present".
    void setStatusByte(std::optional<char> statusByte) { _statusByte = statusByte; }

    const QList<SimPrinterConnection>& connections() const { return _connections; }
    int openConnectionCount() const;
    bool overlapSeen() const;
    // Every byte received, over all connections, in order.
    QByteArray allBytes() const;

Q_SIGNALS:
    void connectionOpened(int index);
    void connectionClosed(int index);
    void bytesReceived(int index);

private:
    struct Session;

    void _accept();
    void _noticeEnds();
    void _read(Session* session);
    void _answerStatus(Session* session, qsizetype from);
    void _close(Session* session, bool reset);
    qint64 _now() const;

    QTcpServer* _server;
    QHostAddress _address;
    quint16 _port = 0;
    int _receiveBufferBytes = 0;
    SimPrinterBehaviour _defaultBehaviour;
    std::deque<SimPrinterBehaviour> _queued;
    std::optional<char> _statusByte = char(0x12);
    QList<SimPrinterConnection> _connections;
    QList<Session*> _sessions;
};

} // namespace vostrel::fakes
