#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpSocket>

namespace vostrel {

// Sends bytes to a raw ESC/POS port and closes the connection once the printer has taken them
// all. Each step (connecting, writing, closing) has its own deadline.
class PrinterSocket : public QObject {
    Q_OBJECT

public:
    explicit PrinterSocket(QObject* parent = nullptr);

    void send(const QString& host, quint16 port, const QByteArray& bytes);

Q_SIGNALS:
    // Emitted once; error is empty when every byte was taken.
    void finished(const QString& error);

private:
    void onConnected();
    void onBytesWritten();
    void onDisconnected();
    void onError();
    void onDeadline();
    void finish(const QString& error);

    enum class Step { idle, connecting, writing, closing, done };

    QTcpSocket _socket;
    QTimer _deadline;
    QByteArray _bytes;
    QString _target;
    Step _step = Step::idle;
};

} // namespace vostrel
