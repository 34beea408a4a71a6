// vostrel_print: renders what the agent would print and writes it out or sends it to a printer.
#include "data/printers/tcp_printer_transport.h"
#include "print_command.h"
#include "services/printing/printer_discovery_service.h"
#include "shared/agent_exceptions.h"
#include "shared/detach.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QTimer>

#include <cstdio>

using namespace vostrel;

namespace {

// Exit statuses match the usage text: 1 for a failed render or send, 2 for a usage error.
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

void printError(const QString& message) {
    std::fprintf(stderr, "vostrel_print: %s\n", message.toLocal8Bit().constData());
}

// AgentException carries its own message, which is preferred over what() for the text the user
// sees.
QString errorMessage(const std::exception& error) {
    if (const auto* agent = dynamic_cast<const AgentException*>(&error)) {
        return agent->message();
    }
    return QString::fromLocal8Bit(error.what());
}

bool writeOut(const QByteArray& bytes, const QString& path) {
    QFile file;
    // An empty path means standard output; the comma expression sets the file name and then opens
    // it.
    const bool opened = path.isEmpty() ? file.open(stdout, QIODevice::WriteOnly)
                                       : (file.setFileName(path), file.open(QIODevice::WriteOnly));
    // A short write or a failed flush is also reported, so an error writing to standard output is
    // not lost at exit.
    if (!opened || file.write(bytes) != bytes.size() || !file.flush()) {
        printError(QStringLiteral("Could not write ") +
                   (path.isEmpty() ? QStringLiteral("standard output") : path) + QStringLiteral(": ") +
                   file.errorString());
        return false;
    }
    return true;
}

// Sends through the agent's own printer transport, so the tool fails and succeeds exactly as the
// agent would on the same printer. Ends the event loop with the exit status.
QCoro::Task<> sendAndExit(PrinterAddress to, QByteArray bytes) {
    // Starts at failure so that every catch branch leaves exit status 1; only a completed send
    // sets it to 0.
    int exitCode = exitFailure;
    try {
        auto send = sendTcpPrint(to.host, to.port, std::move(bytes));
        co_await send;
        exitCode = 0;
    } catch (const PrintOutcomeUncertainException& error) {
        // An uncertain outcome is reported with the exception's own message and without the "Could
        // not connect" wording.
        printError(error.message());
    } catch (const PrinterException& error) {
        // Nothing reached the printer.
        printError(QStringLiteral("Could not connect to ") + to.text() + QStringLiteral(" (") +
                   error.message() + u')');
    } catch (const std::exception& error) {
        printError(errorMessage(error));
    }
    // The event loop ends only here, after the awaited send has finished one way or the other.
    QCoreApplication::exit(exitCode);
}

QCoro::Task<> discoverAndExit(std::chrono::seconds listenTime) {
    PrinterDiscoveryService discovery;
    auto scan = discovery.discover(listenTime);
    // The discovery service lives in the coroutine frame, so it stays alive until the scan
    // finishes.
    const QList<DiscoveredPrinter> found = co_await scan;
    std::fputs(discoveredPrintersText(found).toLocal8Bit().constData(), stdout);
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // mid(1) drops the program name, as parsePrintCommand expects.
    const auto parsed = parsePrintCommand(QCoreApplication::arguments().mid(1));
    if (const auto* usage = std::get_if<UsageError>(&parsed)) {
        printError(usage->message);
        std::fputs(printUsageText().toLocal8Bit().constData(), stderr);
        return exitUsage;
    }
    // Once the UsageError case has returned, the variant holds a PrintCommand.
    const PrintCommand& command = std::get<PrintCommand>(parsed);
    if (command.kind == PrintCommand::Kind::help) {
        std::fputs(printUsageText().toLocal8Bit().constData(), stdout);
        return 0;
    }

    if (command.kind == PrintCommand::Kind::discover) {
        // The scan starts from inside the running loop, so the exit it asks for is not lost; the
        // listen time is copied into the lambda.
        QTimer::singleShot(0, &application, [seconds = std::chrono::seconds(command.listenSeconds)] {
            detach(discoverAndExit(seconds));
        });
        return QCoreApplication::exec();
    }

    try {
        // Bytes are built before any connection is made, so a bad payload exits with status 1
        // without touching a printer.
        const QByteArray bytes = printCommandBytes(command);
        if (!command.to) {
            // With no --to, the bytes are written synchronously and the event loop is never
            // started.
            return writeOut(bytes, command.outputPath) ? 0 : exitFailure;
        }
        // Started from the running event loop: an exit asked for before it runs would be lost.
        QTimer::singleShot(0, &application, [to = *command.to, bytes] { detach(sendAndExit(to, bytes)); });
        return QCoreApplication::exec();
    } catch (const std::exception& error) {
        printError(errorMessage(error));
        return exitFailure;
    }
}
