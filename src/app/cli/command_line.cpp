#include "app/cli/command_line.h"

#include "app/cli/bind_printers.h"
#include "app/cli/unattended_pairing.h"
#include "config/config_storage.h"
#include "data/api/development_trust.h"
#include "shared/agent_exception.h"
#include "shared/app_identity.h"
#include "shared/diagnostic_log_file.h"
#include "shared/logger.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>

#include <optional>

namespace vostrel {

namespace {

const QString kPair = QStringLiteral("pair");
const QString kBindPrinter = QStringLiteral("bind-printer");

struct Command {
    std::optional<UnattendedPairingRequest> pairing;
    QList<AreaPrinterAddress> printers;
};

// The command, or the reason the arguments are wrong in error.
std::optional<Command> parseCommand(const QStringList& arguments, QString* error) {
    QCommandLineParser parser;
    const QCommandLineOption pair(kPair);
    const QCommandLineOption server(QStringLiteral("server"), QString(), QStringLiteral("url"));
    const QCommandLineOption key(QStringLiteral("pairing-key"), QString(), QStringLiteral("key"));
    const QCommandLineOption device(QStringLiteral("device-name"), QString(), QStringLiteral("name"));
    const QCommandLineOption code(QStringLiteral("code"), QString(), QStringLiteral("code"));
    const QCommandLineOption bind(kBindPrinter, QString(), QStringLiteral("area=host:port"));
    parser.addOptions({pair, server, key, device, code, bind});
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("Unexpected argument: ") + parser.positionalArguments().constFirst();
        return std::nullopt;
    }
    Command command;
    const QList<QCommandLineOption> pairingOptions{server, key, device, code};
    if (parser.isSet(pair)) {
        for (const QCommandLineOption& option : pairingOptions) {
            if (!parser.isSet(option)) {
                *error = QStringLiteral("--pair needs --") + option.names().constFirst();
                return std::nullopt;
            }
        }
        command.pairing = UnattendedPairingRequest{parser.value(server), parser.value(key),
                                                   parser.value(device), parser.value(code)};
    } else {
        for (const QCommandLineOption& option : pairingOptions) {
            if (parser.isSet(option)) {
                *error =
                    QStringLiteral("--") + option.names().constFirst() + QStringLiteral(" belongs to --pair");
                return std::nullopt;
            }
        }
    }
    for (const QString& value : parser.values(bind)) {
        const std::optional<AreaPrinterAddress> printer = parseAreaPrinterAddress(value, error);
        if (!printer) {
            return std::nullopt;
        }
        command.printers.append(*printer);
    }
    return command;
}

const char kUsage[] =
    "Usage: vostrel_agent --pair --server URL --pairing-key KEY --device-name NAME --code CODE\n"
    "       vostrel_agent --bind-printer AREA_ID=HOST[:PORT] [--bind-printer ...]\n";

QCoro::Task<> run(Command command, PairingServiceOptions pairingOptions, ApiClientOptions apiOptions,
                  QTextStream& out, QTextStream& err) {
    const std::shared_ptr<ConfigStorage> storage = ConfigStorage::createDefault();
    int exitCode = 0;
    if (command.pairing) {
        auto pairing = runUnattendedPairing(*command.pairing, storage, out, err, std::move(pairingOptions));
        exitCode = co_await pairing;
    }
    if (exitCode == 0 && !command.printers.isEmpty()) {
        auto binding = runBindPrinters(command.printers, storage, out, err, std::move(apiOptions));
        exitCode = co_await binding;
    }
    QCoreApplication::exit(exitCode);
}

} // namespace

bool isCommandLineCommand(const QStringList& arguments) {
    for (const QString& argument : arguments.mid(1)) {
        for (const QString& name : {kPair, kBindPrinter}) {
            if (argument == QStringLiteral("--") + name ||
                argument.startsWith(QStringLiteral("--") + name + u'=')) {
                return true;
            }
        }
    }
    return false;
}

int runCommandLineCommand(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    applyApplicationIdentity();
    applyConsoleLogFileSetting();
    QTextStream out(stdout);
    QTextStream err(stderr);

    QString error;
    const std::optional<Command> command = parseCommand(QCoreApplication::arguments(), &error);
    if (!command) {
        err << error << '\n' << kUsage;
        return 2;
    }
    PairingServiceOptions pairingOptions;
    ApiClientOptions apiOptions;
    try {
        pairingOptions.extraCaCertificates = developmentCaCertificates();
        apiOptions.extraCaCertificates = pairingOptions.extraCaCertificates;
    } catch (const AgentException& trustError) {
        err << trustError.message() << '\n';
        return 1;
    }

    std::optional<QCoro::Task<>> task;
    // Started once the loop runs, so its exit reaches the loop.
    QTimer::singleShot(0, &application,
                       [&] { task.emplace(run(*command, pairingOptions, apiOptions, out, err)); });
    const int exitCode = QCoreApplication::exec();
    DiagnosticLogFile::instance().flushBeforeExit();
    return exitCode;
}

} // namespace vostrel
