// The road from the backend to the paper: with an idle agent, the time from a job queued at the
// simulated backend to its last byte at a simulated printer (p50, p99); then sustained jobs per
// second with a backlog spread over 4 printers. One run prints both. Everything listens on loopback.
#include "simulated_tcp_printer.h"
#include "simulated_venue_backend.h"
#include "soak_agent.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <limits>
#include <random>

using namespace vostrel;
using fakes::SimJson;
using fakes::SimulatedTcpPrinter;
using fakes::SimulatedVenueBackend;

namespace {

constexpr int kPrinters = 4;
constexpr std::chrono::milliseconds kPollStep{2};
constexpr qint64 kJobBoundMs = 15000;

// The clock every arrival is read from, shared with the code that queues the jobs.
QElapsedTimer& benchClock() {
    static QElapsedTimer clock;
    return clock;
}

QByteArray endMarker(int index) {
    return QStringLiteral("E%1").arg(index, 6, 10, QLatin1Char('0')).toLatin1();
}

// Notes when each job's last line (its end marker) reached a printer.
class ArrivalLog : public QObject {
public:
    void watch(SimulatedTcpPrinter* printer) {
        QObject::connect(printer, &SimulatedTcpPrinter::bytesReceived, this, [this, printer](int index) {
            const QByteArray& bytes = printer->connections().at(index).bytes;
            static const QRegularExpression marker(QStringLiteral("E(\\d{6})"));
            auto matches = marker.globalMatch(QString::fromLatin1(bytes));
            while (matches.hasNext()) {
                const int job = matches.next().captured(1).toInt();
                if (!arrivedAtMs.contains(job)) {
                    arrivedAtMs.insert(job, benchClock().elapsed());
                }
            }
        });
    }

    QHash<int, qint64> arrivedAtMs;
};

SimJson receiptJob(int index) {
    return SimJson{{"type", "print"},
                   {"service_area_id", 1 + index % kPrinters},
                   {"document", "receipt"},
                   {"payload",
                    {{"header", "Kopi Senja"},
                     {"lines", {"One flat white", "One croissant", "Table 4"}},
                     {"footer", endMarker(index).toStdString()}}}};
}

qint64 percentile(std::vector<qint64> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto rank = std::size_t(std::ceil(fraction * double(values.size()))) - 1;
    return values.at(std::min(rank, values.size() - 1));
}

// True when the job arrived within the bound.
QCoro::Task<bool> waitForArrival(const ArrivalLog& log, int job, qint64 boundMs) {
    const qint64 until = benchClock().elapsed() + boundMs;
    while (!log.arrivedAtMs.contains(job) && benchClock().elapsed() < until) {
        co_await QCoro::sleepFor(kPollStep);
    }
    co_return log.arrivedAtMs.contains(job);
}

QCoro::Task<int> runBench(int samples, int backlog) {
    QTextStream out(stdout);
    QTemporaryDir scratch;
    SimulatedVenueBackend backend;
    if (!scratch.isValid() || !backend.start()) {
        out << "the simulated backend did not start" << Qt::endl;
        co_return 2;
    }
    std::vector<std::unique_ptr<SimulatedTcpPrinter>> printers;
    ArrivalLog arrivals;
    SoakAgentOptions options;
    options.baseUrl = backend.baseUrl();
    options.authorities = {backend.certificateAuthority().caCertificate()};
    options.agentId = backend.agentId();
    options.agentSecret = backend.agentSecret();
    options.storeDirectory = scratch.path();
    for (int i = 0; i < kPrinters; ++i) {
        printers.push_back(std::make_unique<SimulatedTcpPrinter>());
        if (!printers.back()->listen()) {
            out << "a simulated printer did not start" << Qt::endl;
            co_return 2;
        }
        arrivals.watch(printers.back().get());
        options.printerPorts.append(printers.back()->port());
    }
    SoakAgent agent(options);
    agent.start();

    // Idle: one job at a time, queued at a random moment of the agent's quiet polling.
    std::mt19937 rng(1);
    std::vector<qint64> latencies;
    int next = 0;
    for (int i = 0; i < samples; ++i, ++next) {
        co_await QCoro::sleepFor(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(200, 1200)(rng)));
        const qint64 queuedAt = benchClock().elapsed();
        backend.enqueueJob(receiptJob(next));
        const bool arrived = co_await waitForArrival(arrivals, next, kJobBoundMs);
        if (!arrived) {
            out << "job " << next << " never reached its printer" << Qt::endl;
            auto stopping = agent.stop();
            co_await stopping;
            co_return 1;
        }
        latencies.push_back(arrivals.arrivedAtMs.value(next) - queuedAt);
    }

    // Sustained: a backlog over all four printers, drained as fast as the road allows.
    const int first = next;
    for (int i = 0; i < backlog; ++i) {
        backend.enqueueJob(receiptJob(first + i));
    }
    const int last = first + backlog - 1;
    const bool drained = co_await waitForArrival(arrivals, last, kJobBoundMs + qint64(backlog) * 200);
    int missing = 0;
    for (int job = first; job <= last; ++job) {
        missing += arrivals.arrivedAtMs.contains(job) ? 0 : 1;
    }
    if (!drained || missing > 0) {
        out << missing << " backlog jobs never reached a printer" << Qt::endl;
        auto stopping = agent.stop();
        co_await stopping;
        co_return 1;
    }
    // From the first job's arrival, so the idle sleep the backlog landed in does not count.
    qint64 firstAt = std::numeric_limits<qint64>::max();
    qint64 drainedAt = 0;
    for (int job = first; job <= last; ++job) {
        firstAt = std::min(firstAt, arrivals.arrivedAtMs.value(job));
        drainedAt = std::max(drainedAt, arrivals.arrivedAtMs.value(job));
    }
    auto stopping = agent.stop();
    co_await stopping;
    const double seconds = double(std::max<qint64>(1, drainedAt - firstAt)) / 1000.0;

    out << "idle agent, queued to last byte (" << samples << " jobs): p50 " << percentile(latencies, 0.50)
        << " ms, p99 " << percentile(latencies, 0.99) << " ms\n"
        << "sustained over " << kPrinters << " printers (" << backlog
        << " jobs): " << QString::number(double(backlog - 1) / seconds, 'f', 1) << " jobs/s" << Qt::endl;
    co_return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Latency and throughput from the backend to the printer."));
    parser.addHelpOption();
    const QCommandLineOption samplesOption(QStringLiteral("samples"),
                                           QStringLiteral("Jobs timed one by one."), QStringLiteral("n"),
                                           QStringLiteral("100"));
    const QCommandLineOption backlogOption(QStringLiteral("backlog"),
                                           QStringLiteral("Jobs in the throughput run."), QStringLiteral("n"),
                                           QStringLiteral("1000"));
    parser.addOptions({samplesOption, backlogOption});
    parser.process(app);
    const int samples = std::max(1, parser.value(samplesOption).toInt());
    const int backlog = std::max(1, parser.value(backlogOption).toInt());

    benchClock().start();
    int exitCode = 2;
    QTimer::singleShot(0, &app, [&] {
        [](int samples, int backlog, int* exitCode) -> QCoro::Task<> {
            auto running = runBench(samples, backlog);
            *exitCode = co_await std::move(running);
            QCoreApplication::exit(*exitCode);
        }(samples, backlog, &exitCode);
    });
    QCoreApplication::exec();
    return exitCode;
}
