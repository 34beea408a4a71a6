#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtNetwork/QHostAddress>

#include <chrono>

class QUdpSocket;

namespace vostrel::fakes {

// One record the responder answers with. Names are dotted, with a dot inside a label written "\.",
// and end in ".local".
struct SimMdnsRecord {
    enum class Type : quint16 { a = 1, ptr = 12, srv = 33 };
    Type type = Type::a;
    QString name;
    // ptr: the instance name; srv: the host.
    QString target;
    quint16 port = 0;
    QString address;
    quint32 ttl = 120;
};

// One question a client asked, with where it came from.
struct SimMdnsQuery {
    QString name;
    quint16 type = 0;
    quint16 sourcePort = 0;
};

// An mDNS responder on port 5353 of the test's own network namespace: it joins the mDNS group on
// the loopback interface and answers every query straight back to its sender's port (the answer
// RFC 6762 gives a query from a port other than 5353), from a record table the test edits. It
// writes its answers with name compression, and on request repeats them, holds them back, or leaves
// out the additional records so the client has to ask for each step.
class SimulatedMdnsResponder : public QObject {
    Q_OBJECT

public:
    explicit SimulatedMdnsResponder(QObject* parent = nullptr);
    ~SimulatedMdnsResponder() override;

    // False with the reason in error() when 5353 cannot be bound or the group not joined.
    bool start();
    QString error() const { return _error; }

    // A printer service: its PTR under serviceType, its SRV to host:port and, when address is not
    // empty, the host's A record.
    void addPrinter(const QString& instance, const QString& serviceType, const QString& host, quint16 port,
                    const QString& address);
    void addRecord(const SimMdnsRecord& record);
    // Points every A record of host at address (the printer took a new lease).
    void moveHost(const QString& host, const QString& address);

    void setAdditionalRecords(bool included) { _additional = included; }
    void setRepeats(int copies) { _copies = copies; }
    void setDelay(std::chrono::milliseconds delay) { _delay = delay; }

    const QList<SimMdnsQuery>& queries() const { return _queries; }

Q_SIGNALS:
    void queried();

private:
    void _read();
    QByteArray _answer(quint16 id, const QByteArray& question, const QString& name, quint16 type) const;

    QUdpSocket* _socket = nullptr;
    QString _error;
    QList<SimMdnsRecord> _records;
    QList<SimMdnsQuery> _queries;
    bool _additional = true;
    int _copies = 1;
    std::chrono::milliseconds _delay{0};
};

} // namespace vostrel::fakes
