// vostrel_soak: prints many jobs through the agent's loop and job processor while the simulated
// backend and printers misbehave and the agent is killed again and again, then counts what reached
// the paper against what the backend was told. Exits 1 when a job printed twice or printed without
// a report, although its outcome was certain, or when a job never settled.
#include "soak_agent.h"
#include "soak_driver.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>

#include <qcoro/qcorotask.h>

using namespace vostrel;

namespace {

// Runs the driver to its end, prints its counts and the list of offenders, and then stops the
// event loop. The exit code is written through the pointer so that main can still return it after
// exec has ended. It is 2 when the driver gave no tally, for example when the backend, a printer
// or the first agent did not start. It is 1 when the goal is broken and 0 when it is met.
QCoro::Task<> runDriver(SoakOptions options, int* exitCode) {
    SoakDriver driver(options);
    const std::optional<SoakTally> tally = co_await driver.run();
    QTextStream out(stdout);
    if (!tally) {
        *exitCode = 2;
        // QCoreApplication::exit makes exec return this same code, so main returns 2 here.
        QCoreApplication::exit(*exitCode);
        co_return;
    }
    out << "seed: " << options.seed << "\n"
        << "kill every: " << options.killEvery << " jobs (" << driver.agentKills() << " kills, "
        << driver.agentStarts() << " agent starts)\n"
        << "faults scripted: " << driver.faultsScripted() << "\n"
        << "jobs: " << tally->jobs << "\n"
        << "printed once: " << tally->printedOnce << "\n"
        << "printed more than once: " << tally->printedMoreThanOnce
        << " (certain outcome: " << tally->certainPrintedMoreThanOnce << ")\n"
        << "printed but never reported: " << tally->printedNeverReported
        << " (certain outcome: " << tally->certainPrintedNeverReported << ")\n"
        << "reported uncertain: " << tally->reportedUncertain << "\n"
        << "failed (certain): " << tally->failedCertain << "\n"
        << "reported printed without paper: " << tally->reportedPrintedWithoutPaper << "\n"
        << "torn prints: " << tally->tornPrints << "\n"
        << "unfinished: " << tally->unfinished << (driver.timedOut() ? " (timed out)" : "") << "\n";
    for (const QString& offender : tally->offenders) {
        // The text before the first colon of an offender is taken as the job's uuid, and the
        // backend's claims and reports for that job are printed beside it.
        out << "offender: " << offender << " ("
            << driver.backendView(offender.section(QLatin1Char(':'), 0, 0)) << ")\n";
    }
    // The exit code follows the same goalMet verdict that is printed here.
    out << (tally->goalMet() ? "goal: met" : "goal: BROKEN") << Qt::endl;
    *exitCode = tally->goalMet() ? 0 : 1;
    QCoreApplication::exit(*exitCode);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vostrel_soak"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Fault-schedule soak of the agent loop and job processor."));
    parser.addHelpOption();
    const QCommandLineOption jobsOption(QStringLiteral("jobs"), QStringLiteral("Jobs to print."),
                                        QStringLiteral("n"), QStringLiteral("60"));
    const QCommandLineOption killOption(QStringLiteral("kill-every"),
                                        QStringLiteral("SIGKILL the agent every n settled jobs (0: never)."),
                                        QStringLiteral("n"), QStringLiteral("15"));
    const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Seed of the fault schedule."),
                                        QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"),
                                           QStringLiteral("Give up after this many seconds."),
                                           QStringLiteral("seconds"), QStringLiteral("50"));
    // This switch only decides whether the child's output is forwarded or thrown away.
    const QCommandLineOption verboseOption(QStringLiteral("agent-output"),
                                           QStringLiteral("Show the agent child's log."));
    // The child's side: the agent against a world the driver runs.
    const QCommandLineOption agentOption(QStringLiteral("agent"), QStringLiteral("Run as the agent child."));
    // These options are only read when --agent is set. The driver fills them in itself when it
    // starts this same executable as the child.
    const QCommandLineOption baseUrlOption(QStringLiteral("base-url"), QStringLiteral("Backend URL."),
                                           QStringLiteral("url"));
    const QCommandLineOption caOption(QStringLiteral("ca-file"), QStringLiteral("CA certificate (PEM)."),
                                      QStringLiteral("path"));
    const QCommandLineOption idOption(QStringLiteral("agent-id"), QStringLiteral("Agent id."),
                                      QStringLiteral("id"));
    const QCommandLineOption secretOption(QStringLiteral("agent-secret"), QStringLiteral("Agent secret."),
                                          QStringLiteral("secret"));
    const QCommandLineOption storeOption(
        QStringLiteral("store"), QStringLiteral("Idempotency store directory."), QStringLiteral("dir"));
    const QCommandLineOption portOption(QStringLiteral("printer-port"),
                                        QStringLiteral("A printer's port, once per service area in order."),
                                        QStringLiteral("port"));
    parser.addOptions({jobsOption, killOption, seedOption, timeoutOption, verboseOption, agentOption,
                       baseUrlOption, caOption, idOption, secretOption, storeOption, portOption});
    parser.process(app);

    // With --agent, the process becomes the agent child and never reaches the driver code below.
    if (parser.isSet(agentOption)) {
        SoakAgentOptions options;
        options.baseUrl = parser.value(baseUrlOption);
        options.agentId = parser.value(idOption);
        options.agentSecret = parser.value(secretOption);
        options.storeDirectory = parser.value(storeOption);
        // The ports are kept in the order they were given, so the first --printer-port serves
        // service area "1". A value that does not parse becomes port 0.
        for (const QString& port : parser.values(portOption)) {
            options.printerPorts.append(quint16(port.toUInt()));
        }
        return runSoakAgent(options, parser.value(caOption));
    }

    SoakOptions options;
    // The values are clamped so that bad input still gives a run. "--jobs 0" or a non-number,
    // which toInt reads as 0, becomes 1 job. A negative --kill-every becomes 0, which means never.
    // The timeout is at least one second, and a seed that does not parse becomes 0.
    options.jobs = std::max(1, parser.value(jobsOption).toInt());
    options.killEvery = std::max(0, parser.value(killOption).toInt());
    options.seed = parser.value(seedOption).toUInt();
    options.timeout = std::chrono::seconds(std::max(1, parser.value(timeoutOption).toInt()));
    options.agentOutput = parser.isSet(verboseOption);
    // The code starts at 2 so that the run counts as failed if the loop ends before runDriver has
    // written a result.
    int exitCode = 2;
    // The driver is started from the running loop because it waits on timers and on the child
    // process. The returned task is dropped, and the coroutine goes on resuming through the loop.
    // Capturing exitCode by reference holds because main's frame outlives exec.
    QTimer::singleShot(0, &app, [&] { runDriver(options, &exitCode); });
    const int loopCode = QCoreApplication::exec();
    // A non-zero code from the loop wins. Otherwise the driver's code is returned; for a normal
    // run the two are the same value.
    return loopCode == 0 ? exitCode : loopCode;
}
