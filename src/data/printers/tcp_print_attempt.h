#pragma once

#include "data/printers/tcp_printer_transport.h"

#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QTimer>
#include <QtNetwork/QAbstractSocket>

#include <chrono>
#include <exception>

class QTcpSocket;

namespace vostrel {

// One TCP print driven by the socket's signals rather than awaited socket calls, so that a refused
// or silent printer always ends it. Emits finished exactly once, from the event loop, never from
// inside start().
class TcpPrintAttempt : public QObject {
    Q_OBJECT

public:
    TcpPrintAttempt(QString host, int port, QByteArray bytes, std::chrono::milliseconds writeDeadline,
                    BeforeFirstByte beforeFirstByte = {}, QObject* parent = nullptr);
    ~TcpPrintAttempt() override;

    void start();

    bool isFinished() const { return _finished; }
    // None when every byte was handed over and the connection closed.
    std::exception_ptr error() const { return _error; }
    qint64 elapsedMs() const { return _elapsed.elapsed(); }

Q_SIGNALS:
    void finished();

private:
    void _onConnected();
    QCoro::Task<> _passBeforeFirstByte();
    void _write();
    void _onBytesWritten(qint64 count);
    void _onError(QAbstractSocket::SocketError socketError);
    void _onDeadline();
    void _fail(std::exception_ptr error);
    void _finish();
    QString _target() const;

    QString _host;
    int _port;
    QByteArray _bytes;
    std::chrono::milliseconds _writeDeadline;
    BeforeFirstByte _beforeFirstByte;
    QTcpSocket* _socket;
    QTimer _deadline;
    QElapsedTimer _elapsed;
    qint64 _handedOver = 0;
    bool _connected = false;
    bool _allHandedOver = false;
    bool _finished = false;
    bool _finishing = false;
    std::exception_ptr _error;
};

} // namespace vostrel
