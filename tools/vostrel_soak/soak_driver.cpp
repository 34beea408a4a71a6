/*
 * Builds a simulated backend, whose CA file sits in a scratch directory, and a number of simulated
 * TCP printers. It queues every job, scripts random faults on each job's complete and fail
 * reports, then starts this same executable as the agent child. It polls every 20 ms. On each poll
 * it counts the settled jobs in the backend's records and rolls more faults for the claim endpoint
 * and the printers, once for each job that settled since the last poll. It moves the backend clock
 * past the lease after a quiet spell, and it kills and restarts the agent on a schedule. When
 * every job has settled or time runs out, the agent is killed and the bytes each printer received
 * are tallied against the backend's job records.
 */
#include "soak_driver.h"

#include "simulated_tcp_printer.h"
#include "simulated_venue_backend.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>

#include <qcoro/qcorotimer.h>

namespace vostrel {

using fakes::SimFault;
using fakes::SimJson;
using fakes::SimPrinterBehaviour;
using fakes::SimulatedTcpPrinter;
using fakes::SimulatedVenueBackend;

namespace {

// Clock advances use kLeaseSeconds + 1, which is 31 s, one second past the lease, so that every
// outstanding claim has expired.
constexpr int kLeaseSeconds = 30;
constexpr std::chrono::milliseconds kTick{20};
// With no job settling for this long, a claim whose answer was dropped is holding jobs: the backend
// clock moves past the lease so they are handed out again.
constexpr qint64 kQuietBeforeLapseMs = 3000;
// This bounds both the wait for the child to start and the wait for it to exit.
constexpr qint64 kAgentExitWaitMs = 5000;

QString jobUuid(int index) {
    // For example, index 7 gives "soak-000007".
    return QStringLiteral("soak-%1").arg(index, 6, 10, QLatin1Char('0'));
}

// Short and plain, so no line wrap or text size can split them on the paper.
QByteArray startMarker(int index) {
    // For example, index 7 gives "S000007" here and "E000007" from endMarker. Both go into the
    // receipt and into the job's view for the tally.
    return QStringLiteral("S%1").arg(index, 6, 10, QLatin1Char('0')).toLatin1();
}
QByteArray endMarker(int index) {
    return QStringLiteral("E%1").arg(index, 6, 10, QLatin1Char('0')).toLatin1();
}

} // namespace

SoakDriver::SoakDriver(SoakOptions options)
    : _options(options)
    , _rng(options.seed) {
}

SoakDriver::~SoakDriver() {
    // This covers a run that returned early with the child still alive. A destructor cannot
    // co_await, so it blocks for up to 5 s.
    if (_agent && _agent->state() != QProcess::NotRunning) {
        _agent->kill();
        _agent->waitForFinished(int(kAgentExitWaitMs));
    }
}

bool SoakDriver::_chance(double probability) {
    // The draws come from the seeded engine in call order. A seed therefore fixes the per-job
    // faults, which are all scripted before any agent runs. Later draws depend on when jobs happen
    // to settle.
    return std::uniform_real_distribution<double>(0.0, 1.0)(_rng) < probability;
}

QCoro::Task<std::optional<SoakTally>> SoakDriver::run() {
    QTextStream err(stderr);
    // The scratch directory is a member so that it lives for the whole run. It holds the CA file
    // and the idempotency store directory, and every restarted agent is given that same store.
    _scratch = std::make_unique<QTemporaryDir>();
    SimulatedVenueBackend::Options backendOptions;
    backendOptions.leaseSeconds = kLeaseSeconds;
    backendOptions.caFilePath = _scratch->filePath(QStringLiteral("ca.pem"));
    _backend = std::make_unique<SimulatedVenueBackend>(backendOptions);
    if (!_scratch->isValid() || !_backend->start()) {
        err << "soak: the simulated backend did not start" << Qt::endl;
        co_return std::nullopt;
    }
    for (int i = 0; i < _options.printers; ++i) {
        auto printer = std::make_unique<SimulatedTcpPrinter>();
        // A small receive buffer keeps what a stalled printer takes in small. A receipt that still
        // fits in the sockets' buffers leaves the sender sure it printed: the tally shows those
        // as reported printed without paper.
        printer->setReceiveBufferBytes(1024);
        if (!printer->listen()) {
            err << "soak: a simulated printer did not start" << Qt::endl;
            co_return std::nullopt;
        }
        _printers.push_back(std::move(printer));
    }

    _enqueueJobs();
    if (!_startAgent()) {
        co_return std::nullopt;
    }

    QElapsedTimer elapsed;
    elapsed.start();
    const qint64 timeoutMs = std::chrono::milliseconds(_options.timeout).count();
    // With --kill-every 15, the first kill is scheduled once 15 jobs have settled.
    int nextKillAt = _options.killEvery;
    std::optional<qint64> killAtMs;
    int lastSettled = 0;
    qint64 lastProgressMs = 0;
    while (true) {
        co_await QCoro::sleepFor(kTick);
        const int settled = _settledJobs();
        if (settled == _options.jobs) {
            break;
        }
        const qint64 now = elapsed.elapsed();
        if (now > timeoutMs) {
            _timedOut = true;
            break;
        }
        // There is one roll for each job settled since the last poll. Going from 10 to 13 settled
        // jobs rolls three times.
        for (int n = lastSettled; n < settled; ++n) {
            _scriptRandomFaults();
        }
        if (settled != lastSettled) {
            lastSettled = settled;
            lastProgressMs = now;
        } else if (now - lastProgressMs > kQuietBeforeLapseMs) {
            _backend->advanceClock(kLeaseSeconds + 1);
            lastProgressMs = now;
        }
        // The check on killAtMs keeps a single kill pending at a time.
        if (_options.killEvery > 0 && settled >= nextKillAt && !killAtMs) {
            // The kill lands at a random moment of the next jobs, not right on a boundary.
            killAtMs = now + std::uniform_int_distribution<int>(0, 40)(_rng);
        }
        if (killAtMs && now >= *killAtMs) {
            killAtMs.reset();
            // The next kill is counted from the number settled when this kill happens. With 17
            // settled and a period of 15, the next kill comes at 32.
            nextKillAt = settled + _options.killEvery;
            co_await _killAgent();
            // The dead agent's claims lapse at once rather than after a real lease.
            _backend->advanceClock(kLeaseSeconds + 1);
            if (!_startAgent()) {
                co_return std::nullopt;
            }
        } else if (_agent->state() == QProcess::NotRunning) {
            err << "soak: the agent exited by itself (" << _agent->exitCode() << "); starting it again"
                << Qt::endl;
            if (!_startAgent()) {
                co_return std::nullopt;
            }
        }
    }
    // The agent is stopped on timeout as well as on success, so the printers receive nothing more
    // while the tally reads them.
    co_await _killAgent();
    co_return _tally();
}

void SoakDriver::_enqueueJobs() {
    for (int i = 0; i < _options.jobs; ++i) {
        const QString uuid = jobUuid(i);
        // Jobs are spread round-robin over the service areas. With two printers, job 0 goes to
        // area 1 and job 1 to area 2. The agent maps area n to the nth --printer-port, which
        // follows the order of _printers.
        SimJson job{{"uuid", uuid.toStdString()},
                    {"type", "print"},
                    {"service_area_id", 1 + i % _options.printers},
                    {"document", "receipt"},
                    {"payload",
                     {{"header", startMarker(i).toStdString()},
                      {"lines", {"Soak run", "One flat white", "One croissant"}},
                      {"footer", endMarker(i).toStdString()}}}};
        _backend->enqueueJob(job);
        _scriptJobFaults(uuid);
    }
    // The records are looked up only after every job is queued. A job the backend does not know
    // leaves a null entry, which _settledJobs skips.
    for (int i = 0; i < _options.jobs; ++i) {
        _records.push_back(_backend->job(jobUuid(i)));
    }
}

void SoakDriver::_scriptJobFaults(const QString& uuid) {
    const QByteArray prefix = "/api/agent/jobs/" + uuid.toUtf8() + "/";
    for (const char* action : {"complete", "fail"}) {
        SimFault fault;
        fault.method = "POST";
        fault.path = prefix + action;
        // The draws are chained. A dropped answer, given once, has a 10% chance. Otherwise a 500
        // to 503 status, given one to three times, has a 0.9 × 0.06 ≈ 5.4% chance. Otherwise a
        // reset, given one to four times, has about a 4.2% chance.
        if (_chance(0.10)) {
            fault.action = SimFault::Action::dropAnswer;
            fault.times = 1;
        } else if (_chance(0.06)) {
            fault.status = 500 + std::uniform_int_distribution<int>(0, 3)(_rng);
            fault.body = R"({"message":"Server Error"})";
            fault.times = std::uniform_int_distribution<int>(1, 3)(_rng);
        } else if (_chance(0.05)) {
            fault.action = SimFault::Action::reset;
            fault.times = std::uniform_int_distribution<int>(1, 4)(_rng);
        } else {
            // A report with no fault is skipped, so it is not counted in faultsScripted.
            continue;
        }
        _backend->addFault(fault);
        ++_faultsScripted;
    }
}

void SoakDriver::_scriptRandomFaults() {
    // About 4% of rolls script one fault on the next-job claim. Of those, 40% drop the answer, 30%
    // answer 503 (0.6 × 0.5) and 30% reset the connection.
    if (_chance(0.04)) {
        SimFault fault;
        fault.method = "POST";
        fault.path = "/api/agent/jobs/next";
        if (_chance(0.4)) {
            fault.action = SimFault::Action::dropAnswer;
        } else if (_chance(0.5)) {
            fault.status = 503;
            fault.body = R"({"message":"Service Unavailable"})";
        } else {
            fault.action = SimFault::Action::reset;
        }
        fault.times = 1;
        _backend->addFault(fault);
        ++_faultsScripted;
    }
    // About 5% of rolls queue one behaviour on a randomly chosen printer. That is resetAfter with
    // a count from 1 to 120 in 60% of cases, and a stall otherwise.
    if (_chance(0.05)) {
        auto& printer =
            *_printers.at(std::uniform_int_distribution<std::size_t>(0, _printers.size() - 1)(_rng));
        if (_chance(0.6)) {
            printer.queueBehaviour(
                SimPrinterBehaviour::resetAfter(std::uniform_int_distribution<int>(1, 120)(_rng)));
        } else {
            printer.queueBehaviour(SimPrinterBehaviour::stalled());
        }
        ++_faultsScripted;
    }
}

bool SoakDriver::_startAgent() {
    QStringList arguments{QStringLiteral("--agent"),
                          QStringLiteral("--base-url"),
                          _backend->baseUrl(),
                          QStringLiteral("--ca-file"),
                          _backend->caFilePath(),
                          QStringLiteral("--agent-id"),
                          _backend->agentId(),
                          QStringLiteral("--agent-secret"),
                          _backend->agentSecret(),
                          QStringLiteral("--store"),
                          _scratch->filePath(QStringLiteral("store"))};
    for (const auto& printer : _printers) {
        // The ports are passed in the order of _printers, which is what makes service area n reach
        // the nth printer.
        arguments << QStringLiteral("--printer-port") << QString::number(printer->port());
    }
    _agent = std::make_unique<QProcess>();
    if (_options.agentOutput) {
        _agent->setProcessChannelMode(QProcess::ForwardedChannels);
    } else {
        _agent->setStandardOutputFile(QProcess::nullDevice());
        _agent->setStandardErrorFile(QProcess::nullDevice());
    }
    _agent->start(QCoreApplication::applicationFilePath(), arguments);
    // This blocks the loop for up to 5 s. On failure, run gives up and returns no tally.
    if (!_agent->waitForStarted(int(kAgentExitWaitMs))) {
        QTextStream(stderr) << "soak: the agent did not start: " << _agent->errorString() << Qt::endl;
        return false;
    }
    ++_agentStarts;
    return true;
}

QCoro::Task<> SoakDriver::_killAgent() {
    if (!_agent || _agent->state() == QProcess::NotRunning) {
        co_return;
    }
    // The kill is counted once it is sent. The wait then polls every tick for up to 5 s and
    // returns even if the child has not yet exited.
    _agent->kill();
    ++_agentKills;
    QElapsedTimer waited;
    waited.start();
    while (_agent->state() != QProcess::NotRunning && waited.elapsed() < kAgentExitWaitMs) {
        co_await QCoro::sleepFor(kTick);
    }
}

QString SoakDriver::backendView(const QString& uuid) const {
    const fakes::SimJobRecord* record = _backend ? _backend->job(uuid) : nullptr;
    if (!record) {
        return QStringLiteral("unknown to the backend");
    }
    QStringList reports;
    for (const auto& report : record->reports) {
        reports.append(report.kind + QLatin1Char(' ') + QString::fromStdString(report.body.dump()));
    }
    // This gives, for example, "2 claims; reports: ..." with each report's kind and its JSON body.
    return QStringLiteral("%1 claims; reports: %2")
        .arg(record->claims.size())
        .arg(reports.join(QStringLiteral("; ")));
}

int SoakDriver::_settledJobs() const {
    int settled = 0;
    for (const fakes::SimJobRecord* record : _records) {
        // Only the "printed" and "failed" statuses count as settled, so a job that is claimed or
        // reported uncertain keeps the loop running.
        if (record &&
            (record->status == QLatin1String("printed") || record->status == QLatin1String("failed"))) {
            ++settled;
        }
    }
    return settled;
}

SoakTally SoakDriver::_tally() const {
    std::vector<SoakJobView> jobs;
    for (int i = 0; i < _options.jobs; ++i) {
        const QString uuid = jobUuid(i);
        const fakes::SimJobRecord* record = _backend->job(uuid);
        SoakJobView view{uuid, startMarker(i), endMarker(i)};
        // A job with no backend record keeps the view's default status and uncertain flag.
        if (record) {
            view.status = record->status;
            view.uncertain = record->uncertain;
        }
        jobs.push_back(view);
    }
    QList<QByteArray> bytes;
    // The bytes of every connection to every printer go into the tally, so a job sent again on a
    // new connection is seen each time it arrived.
    for (const auto& printer : _printers) {
        for (const fakes::SimPrinterConnection& connection : printer->connections()) {
            bytes.append(connection.bytes);
        }
    }
    return tallySoak(jobs, bytes);
}

} // namespace vostrel
