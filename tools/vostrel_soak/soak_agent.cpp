#include "soak_agent.h"

#include "config/printer_binding.h"
#include "config/printer_config.h"
#include "data/api/api_client.h"
#include "data/store/idempotency_store.h"
#include "services/jobs/agent_loop.h"
#include "services/jobs/job_processor.h"
#include "services/printing/printer_client.h"
#include "shared/clock.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTextStream>

#include <unistd.h>

namespace vostrel {

namespace {

// Short enough that a stalled printer ends a job in seconds rather than a minute, so a soak of
// thousands of jobs stays within an evening.
constexpr std::chrono::milliseconds kSendDeadline{2000};
constexpr std::chrono::milliseconds kUncertainGrace{1000};

PrinterConfig networkPrinter(quint16 port) {
    PrinterConfig::Fields fields;
    fields.ip = QStringLiteral("127.0.0.1");
    fields.port = port;
    return PrinterConfig(fields);
}

} // namespace

SoakAgent::SoakAgent(SoakAgentOptions options) {
    ApiClientOptions apiOptions;
    apiOptions.timeout = std::chrono::seconds(5);
    apiOptions.extraCaCertificates = options.authorities;
    _api = std::make_unique<ApiClient>(options.baseUrl, options.agentId, options.agentSecret, apiOptions);
    _store = IdempotencyStore::open(options.storeDirectory);

    PrinterClient::Parts printerParts;
    printerParts.tcpWriteDeadline = kSendDeadline;

    JobProcessor::Parts parts;
    parts.api = _api.get();
    parts.idempotency = _store.get();
    parts.printerClient = PrinterClient(printerParts);
    parts.clock = SystemClock::shared();
    parts.noteServerVersion = [](std::optional<qint64>) {
    };
    parts.roleForRouting = [](const PrintJob& job) {
        return job.printRole;
    };
    const QList<quint16> ports = options.printerPorts;
    parts.bindingFor = [ports](const QString& areaId, PrintRole) -> std::optional<PrinterBinding> {
        bool ok = false;
        const int area = areaId.toInt(&ok);
        if (!ok || area < 1 || area > ports.size()) {
            return std::nullopt;
        }
        PrinterBinding::Fields fields;
        fields.id = QStringLiteral("soak-binding-") + areaId;
        fields.serviceAreaId = areaId;
        fields.printer = networkPrinter(ports.at(area - 1));
        return PrinterBinding(fields);
    };
    parts.printerForTarget = [](const VenuePrinterSpec&) -> std::optional<PrinterConfig> {
        return std::nullopt;
    };
    parts.updatePrinterForBinding = [](const QString&, const PrinterConfig&) {
    };
    parts.onPrinterFailure = [](const PrinterConfig&, const QString&) {
    };
    parts.sendDeadline = [](const PrinterConfig&) {
        return kSendDeadline;
    };
    parts.uncertainGrace = kUncertainGrace;
    _processor = std::make_unique<JobProcessor>(std::move(parts));

    JobProcessor* processor = _processor.get();
    _loop = std::make_unique<AgentLoop>(
        _api.get(), [processor](PrintJob job) { return processor->process(std::move(job)); });
}

// The loop goes first: it may still hold a job of the processor's.
SoakAgent::~SoakAgent() {
    _handle.reset();
    _loop.reset();
    _processor.reset();
}

void SoakAgent::start() {
    _handle = std::make_unique<AgentLoopHandle>(_loop->start());
}

QCoro::Task<> SoakAgent::stop() {
    if (!_handle) {
        co_return;
    }
    AgentLoopHandle handle = *_handle;
    handle.stop();
    handle.wake();
    auto ended = handle.done();
    co_await ended;
}

int runSoakAgent(SoakAgentOptions options, const QString& caFile) {
    options.authorities = QSslCertificate::fromPath(caFile);
    if (options.authorities.isEmpty()) {
        QTextStream(stderr) << "soak agent: no CA certificate in " << caFile << Qt::endl;
        return 2;
    }
    SoakAgent agent(std::move(options));
    agent.start();
    // The driver holds our stdin open: when it dies without killing us, the pipe ends and so do we,
    // instead of polling a backend that is gone for ever. At once, as a kill would: an orderly exit
    // would close the backend client under the loop's claim in flight.
    QSocketNotifier driverGone(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&driverGone, &QSocketNotifier::activated, [] {
        char byte = 0;
        if (::read(STDIN_FILENO, &byte, 1) <= 0) {
            ::_exit(3);
        }
    });
    return QCoreApplication::exec();
}

} // namespace vostrel
