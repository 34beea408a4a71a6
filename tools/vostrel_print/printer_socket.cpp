/*
 * Sends one block of bytes to a raw printer port as a small state machine driven by QTcpSocket's
 * signals. send starts the connection under a connect deadline, onConnected writes everything, and
 * each bytesWritten re-arms the write deadline until nothing is queued, at which point the socket
 * disconnects under a close deadline. Disconnection, socket errors and expired deadlines all end
 * in finish, which runs once: it stops the timer, aborts the socket and emits finished, with an
 * empty string meaning success. _step decides how each signal is read.
 */
#include "printer_socket.h"

#include <chrono>

namespace vostrel {
namespace {

using namespace std::chrono_literals;

constexpr auto connectTimeout = 10s;
// A printer busy with a long logo may stop reading for a while; longer than this is a fault.
constexpr auto writeTimeout = 30s;
constexpr auto closeTimeout = 5s;

} // namespace

PrinterSocket::PrinterSocket(QObject* parent)
    : QObject(parent) {
    // A single one-shot timer serves all three steps; each start() replaces the previous deadline.
    _deadline.setSingleShot(true);
    connect(&_deadline, &QTimer::timeout, this, &PrinterSocket::onDeadline);
    connect(&_socket, &QTcpSocket::connected, this, &PrinterSocket::onConnected);
    connect(&_socket, &QTcpSocket::bytesWritten, this, &PrinterSocket::onBytesWritten);
    connect(&_socket, &QTcpSocket::disconnected, this, &PrinterSocket::onDisconnected);
    connect(&_socket, &QTcpSocket::errorOccurred, this, &PrinterSocket::onError);
}

void PrinterSocket::send(const QString& host, quint16 port, const QByteArray& bytes) {
    _bytes = bytes;
    _target = host + QLatin1Char(':') + QString::number(port);
    _step = Step::connecting;
    // The deadline is armed before connectToHost, so a host lookup that hangs counts against it
    // too.
    _deadline.start(connectTimeout);
    _socket.connectToHost(host, port);
}

void PrinterSocket::onConnected() {
    _step = Step::writing;
    _deadline.start(writeTimeout);
    _socket.write(_bytes);
}

void PrinterSocket::onBytesWritten() {
    // bytesWritten can still arrive once closing has begun or the send has finished; it is ignored
    // then.
    if (_step != Step::writing) {
        return;
    }
    // The write deadline restarts on every bit of progress, so it limits a 30-second stall rather
    // than the total sending time.
    _deadline.start(writeTimeout);
    if (_socket.bytesToWrite() == 0) {
        _step = Step::closing;
        _deadline.start(closeTimeout);
        _socket.disconnectFromHost();
    }
}

void PrinterSocket::onDisconnected() {
    if (_step == Step::closing) {
        // A disconnect while connecting does nothing here; onError reports that case.
        finish(QString());
    } else if (_step == Step::writing) {
        finish(QStringLiteral("The printer at ") + _target + QStringLiteral(" closed the connection early."));
    }
}

void PrinterSocket::onError() {
    // The printer closing its end after we closed ours is the normal end of a send.
    if (_step == Step::closing && _socket.error() == QAbstractSocket::RemoteHostClosedError) {
        // Returning without finishing lets the disconnected signal end the send as a success.
        return;
    }
    if (_step == Step::connecting) {
        finish(QStringLiteral("Could not connect to ") + _target + QStringLiteral(": ") +
               _socket.errorString());
    } else if (_step == Step::writing || _step == Step::closing) {
        finish(QStringLiteral("Sending to ") + _target + QStringLiteral(" failed: ") + _socket.errorString());
    }
}

void PrinterSocket::onDeadline() {
    switch (_step) {
    case Step::connecting:
        finish(QStringLiteral("Could not connect to ") + _target +
               QStringLiteral(": no answer in 10 seconds."));
        break;
    case Step::writing:
        finish(QStringLiteral("The printer at ") + _target + QStringLiteral(" stopped taking data."));
        break;
    case Step::closing:
        // Every byte was handed over; a printer slow to close does not undo that.
        finish(QString());
        break;
    case Step::idle:
    case Step::done:
        break;
    }
}

void PrinterSocket::finish(const QString& error) {
    if (_step == Step::done) {
        return;
    }
    _step = Step::done;
    _deadline.stop();
    // abort drops any unsent data at once; with _step at done, every later signal passes through
    // without a second finished.
    _socket.abort();
    Q_EMIT finished(error);
}

} // namespace vostrel
