#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtNetwork/QSslCertificate>

#include <qcoro/qcorotask.h>

#include <memory>

namespace vostrel {

class AgentLoop;
class AgentLoopHandle;
class ApiClient;
class IdempotencyStore;
class JobProcessor;

// Where the agent finds the simulated world and keeps its durable marks.
struct SoakAgentOptions {
    QString baseUrl;
    QList<QSslCertificate> authorities;
    QString agentId;
    QString agentSecret;
    QString storeDirectory;
    // Service area "1" prints to the first port, "2" to the second, and so on.
    QList<quint16> printerPorts;
};

// The product's agent loop and job processor wired to simulated printers by service area: the
// child of a soak run, and the agent a benchmark measures.
class SoakAgent {
public:
    explicit SoakAgent(SoakAgentOptions options);
    ~SoakAgent();
    SoakAgent(const SoakAgent&) = delete;
    SoakAgent& operator=(const SoakAgent&) = delete;

    void start();
    // Ends the loop once its claim or job in flight has settled. Destroy the agent only after
    // this: closing the backend client under a claim in flight resumes the loop's run inside the
    // client's destructor.
    QCoro::Task<> stop();

private:
    std::unique_ptr<ApiClient> _api;
    std::unique_ptr<IdempotencyStore> _store;
    std::unique_ptr<JobProcessor> _processor;
    std::unique_ptr<AgentLoop> _loop;
    std::unique_ptr<AgentLoopHandle> _handle;
};

// Runs a SoakAgent until the process is killed; the certificate authorities come from caFile.
// Returns the exit code when it cannot even start.
int runSoakAgent(SoakAgentOptions options, const QString& caFile);

} // namespace vostrel
