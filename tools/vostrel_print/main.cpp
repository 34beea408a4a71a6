// vostrel_print: renders what the agent would print and writes it out or sends it to a printer.
#include "print_command.h"
#include "printer_socket.h"
#include "shared/agent_exception.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>

#include <cstdio>

using namespace vostrel;

namespace {

constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

void printError(const QString& message) {
    std::fprintf(stderr, "vostrel_print: %s\n", message.toLocal8Bit().constData());
}

QString errorMessage(const std::exception& error) {
    if (const auto* agent = dynamic_cast<const AgentException*>(&error)) {
        return agent->message();
    }
    return QString::fromLocal8Bit(error.what());
}

bool writeOut(const QByteArray& bytes, const QString& path) {
    QFile file;
    const bool opened = path.isEmpty() ? file.open(stdout, QIODevice::WriteOnly)
                                       : (file.setFileName(path), file.open(QIODevice::WriteOnly));
    if (!opened || file.write(bytes) != bytes.size() || !file.flush()) {
        printError(QStringLiteral("Could not write ") +
                   (path.isEmpty() ? QStringLiteral("standard output") : path) + QStringLiteral(": ") +
                   file.errorString());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const auto parsed = parsePrintCommand(QCoreApplication::arguments().mid(1));
    if (const auto* usage = std::get_if<UsageError>(&parsed)) {
        printError(usage->message);
        std::fputs(printUsageText().toLocal8Bit().constData(), stderr);
        return exitUsage;
    }
    const PrintCommand& command = std::get<PrintCommand>(parsed);
    if (command.kind == PrintCommand::Kind::help) {
        std::fputs(printUsageText().toLocal8Bit().constData(), stdout);
        return 0;
    }

    try {
        const QByteArray bytes = printCommandBytes(command);
        if (!command.to) {
            return writeOut(bytes, command.outputPath) ? 0 : exitFailure;
        }
        int exitCode = 0;
        PrinterSocket printer;
        QObject::connect(
            &printer, &PrinterSocket::finished, &application,
            [&exitCode](const QString& error) {
                if (!error.isEmpty()) {
                    printError(error);
                    exitCode = exitFailure;
                }
                QCoreApplication::exit(exitCode);
            },
            Qt::QueuedConnection);
        printer.send(command.to->host, command.to->port, bytes);
        return QCoreApplication::exec();
    } catch (const std::exception& error) {
        printError(errorMessage(error));
        return exitFailure;
    }
}
