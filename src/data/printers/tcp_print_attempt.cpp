#include "data/printers/tcp_print_attempt.h"

#include "data/printers/tcp_printer_transport.h"
#include "shared/agent_exceptions.h"
#include "shared/detach.h"
#include "shared/logger.h"

#include <QtCore/QPointer>
#include <QtNetwork/QTcpSocket>

namespace vostrel {

TcpPrintAttempt::TcpPrintAttempt(QString host, int port, QByteArray bytes,
                                 std::chrono::milliseconds writeDeadline, BeforeFirstByte beforeFirstByte,
                                 QObject* parent)
    : QObject(parent)
    , _host(std::move(host))
    , _port(port)
    , _bytes(std::move(bytes))
    , _writeDeadline(writeDeadline)
    , _beforeFirstByte(std::move(beforeFirstByte))
    , _socket(new QTcpSocket(this)) {
    _deadline.setSingleShot(true);
    connect(&_deadline, &QTimer::timeout, this, &TcpPrintAttempt::_onDeadline);
    connect(_socket, &QTcpSocket::connected, this, &TcpPrintAttempt::_onConnected);
    connect(_socket, &QTcpSocket::bytesWritten, this, &TcpPrintAttempt::_onBytesWritten);
    connect(_socket, &QTcpSocket::errorOccurred, this, &TcpPrintAttempt::_onError);
    connect(_socket, &QTcpSocket::disconnected, this, [this] {
        if (_allHandedOver) {
            _finish();
        }
    });
}

TcpPrintAttempt::~TcpPrintAttempt() {
    _socket->disconnect(this);
    _socket->abort();
}

void TcpPrintAttempt::start() {
    _elapsed.start();
    _socket->connectToHost(_host, quint16(_port));
}

QString TcpPrintAttempt::_target() const {
    return _host + u':' + QString::number(_port);
}

void TcpPrintAttempt::_onConnected() {
    _connected = true;
    if (_beforeFirstByte) {
        detach(_passBeforeFirstByte());
        return;
    }
    _write();
}

QCoro::Task<> TcpPrintAttempt::_passBeforeFirstByte() {
    const QPointer<TcpPrintAttempt> self(this);
    // Its own copy: the attempt may be gone when the wait ends.
    const BeforeFirstByte before = _beforeFirstByte;
    std::exception_ptr failure;
    try {
        auto passing = before();
        co_await passing;
    } catch (...) {
        failure = std::current_exception();
    }
    // The printer may have dropped the connection meanwhile, and the waiter let the attempt go.
    if (!self || _finishing) {
        co_return;
    }
    if (failure) {
        _fail(failure);
        co_return;
    }
    _write();
}

void TcpPrintAttempt::_write() {
    _deadline.start(_writeDeadline);
    if (_bytes.isEmpty()) {
        _onBytesWritten(0);
        return;
    }
    _socket->write(_bytes);
}

void TcpPrintAttempt::_onBytesWritten(qint64 count) {
    _handedOver += count;
    if (_finishing || _allHandedOver || _socket->bytesToWrite() > 0) {
        return;
    }
    _allHandedOver = true;
    _deadline.stop();
    logInfo(QStringLiteral("Printer sent OK ") + _target() + QStringLiteral(" bytes=") +
            QString::number(_bytes.size()) + QStringLiteral(" elapsed=") + QString::number(elapsedMs()) +
            QStringLiteral("ms"));
    _socket->disconnectFromHost();
    if (_socket->state() == QAbstractSocket::UnconnectedState) {
        _finish();
    }
}

void TcpPrintAttempt::_onError(QAbstractSocket::SocketError socketError) {
    if (_finishing) {
        return;
    }
    const QString reason = _socket->errorString();
    if (_handedOver > 0 || _allHandedOver) {
        // Some of the job is out of our hands: the printer may have printed part or all of it.
        _fail(std::make_exception_ptr(PrintOutcomeUncertainException(
            QStringLiteral("Printer ") + _target() + QStringLiteral(" broke the connection after taking ") +
            QString::number(_handedOver) + QStringLiteral(" of ") + QString::number(_bytes.size()) +
            QStringLiteral(" bytes; the paper may or may not have printed (") + reason + u')')));
        return;
    }
    if (socketError == QAbstractSocket::SocketTimeoutError) {
        _fail(std::make_exception_ptr(
            PrinterException(QStringLiteral("Printer ") + _target() + QStringLiteral(" did not respond"))));
        return;
    }
    _fail(std::make_exception_ptr(PrinterException(QStringLiteral("Cannot reach printer ") + _target() +
                                                   QStringLiteral(" — ") + reason)));
}

void TcpPrintAttempt::_onDeadline() {
    if (_finishing || _allHandedOver) {
        return;
    }
    _fail(std::make_exception_ptr(PrintOutcomeUncertainException(
        QStringLiteral("Printer ") + _target() +
        QStringLiteral(" took the connection but did not take all bytes within ") +
        secondsText(_writeDeadline) + QStringLiteral(" s"))));
}

void TcpPrintAttempt::_fail(std::exception_ptr error) {
    _error = std::move(error);
    _socket->abort();
    _finish();
}

void TcpPrintAttempt::_finish() {
    if (_finishing) {
        return;
    }
    _finishing = true;
    _deadline.stop();
    // Whoever waits may delete this object once it hears the end: never tell it from inside one of
    // the socket's own signals.
    QMetaObject::invokeMethod(
        this,
        [this] {
            _finished = true;
            Q_EMIT finished();
        },
        Qt::QueuedConnection);
}

} // namespace vostrel
