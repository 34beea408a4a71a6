#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtNetwork/QHostAddress>

namespace vostrel {

// Tells whether a connection comes from the configured cash machine: its host when that is an IP
// address, else the addresses the name resolves to. The name is resolved in the background, ahead
// of the events; until an answer comes, no peer matches.
class CashMachinePeerCheck : public QObject {
    Q_OBJECT

public:
    explicit CashMachinePeerCheck(QObject* parent = nullptr);
    ~CashMachinePeerCheck() override;

    // Starts over for host (resolving it when it is a name); nothing when it is the same host.
    void setHost(const QString& host);
    const QString& host() const { return _host; }
    bool accepts(const QHostAddress& peer) const;
    // True once the host's addresses are known.
    bool isResolved() const { return _resolved; }

Q_SIGNALS:
    void resolved();

private:
    void _resolve();

    QString _host;
    QList<QHostAddress> _addresses;
    bool _resolved = false;
    int _lookup = -1;
};

} // namespace vostrel
