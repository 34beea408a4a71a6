#pragma once

#include "models/cash_machine_event.h"
#include "models/print_job.h"
#include "services/lan/local_ingest_bind_exception.h"
#include "services/lan/local_ingest_limits.h"
#include "services/lan/local_print_result.h"
#include "shared/life_token.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtNetwork/QHostAddress>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QTcpServer;

namespace vostrel {

class LanSyncService;
class LocalIngestConnection;
class LocalJobProcessor;
class Settlement;

// Which interfaces the local server listens on: the loopback only, unless the operator allowed LAN
// intake or this agent serves the LAN.
enum class LocalIngestAddress { loopback, allInterfaces };

struct LocalIngestServerOptions {
    LocalIngestAddress address = LocalIngestAddress::loopback;
    // 0 picks a free port (tests).
    quint16 port = 9189;
    // Callers of /local/print must present it; empty refuses every print.
    QString token;
    // Must outlive the server.
    LocalJobProcessor* processor = nullptr;
    // The runtime's health information, merged into {"ok": true}.
    std::function<nlohmann::ordered_json()> healthInfo;
    // Told of every job that is on paper: printed now, or a duplicate of a print on record.
    std::function<void(const PrintJob& job, const LocalPrintResult& result)> onLocalPrinted;
    // Turns the body of a cash-machine event from peer into the event, checking that the peer is
    // the configured cash machine; none drops it. Empty: every event is dropped.
    std::function<std::optional<CashMachineEvent>(const QHostAddress& peer, const QString& body)>
        readCashMachineEvent;
    std::function<void(const CashMachineEvent& event)> onCashMachineEvent;
    // Answers the /lan/ calls of crew stations while it serves the LAN; none answers 404. Must
    // outlive the server.
    LanSyncService* lan = nullptr;
    LocalIngestLimits limits;
};

// The agent's own small HTTP/1.1 server (port 9189): the point-of-sale app pushes print jobs to
// it and probes its health while the internet is down; the cash recycler posts its events to it.
// One request per connection. Never throws towards a client: every failure is an answer.
class LocalIngestServer : public QObject {
    Q_OBJECT

public:
    using Options = LocalIngestServerOptions;
    // Held weakly by the requests: a connection may close and go away while its request waits.
    using Connection = QPointer<LocalIngestConnection>;

    // The body the cash recycler expects for every event, whatever became of it.
    static const QByteArray kCashMachineEventAnswer;

    explicit LocalIngestServer(Options options, QObject* parent = nullptr);
    ~LocalIngestServer() override;

    // Starts listening; nothing when already listening. Throws LocalIngestBindException.
    QCoro::Task<> start();
    // Closes the port and drops open connections; prints already handed to the printer go on.
    QCoro::Task<> stop();
    bool isListening() const { return _listener != nullptr; }
    // The port really bound; none while stopped.
    std::optional<quint16> boundPort() const;
    LocalIngestAddress address() const;
    // Requests being handled now, waiting ones included.
    int requestsInFlight() const;

private:
    void _accept();
    void _onHead(LocalIngestConnection* connection);
    // A request may outlive the server: it then answers no more and tells the runtime nothing.
    QCoro::Task<> _handleSafely(Connection connection);
    QCoro::Task<> _handle(Connection connection);
    QCoro::Task<> _handlePrint(Connection connection);
    QCoro::Task<> _printOne(Connection connection);
    QCoro::Task<> _handleCashMachineEvent(Connection connection);
    QCoro::Task<> _handleLan(Connection connection);

    Options _options;
    int _inFlight = 0;
    // The tail of the line of /local/print requests; none when the line is empty.
    std::shared_ptr<Settlement> _printTail;
    QTcpServer* _listener = nullptr;
    QSet<LocalIngestConnection*> _connections;
    LifeToken _life;
};

} // namespace vostrel
