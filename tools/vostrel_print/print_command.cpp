/*
 * Turns vostrel_print's arguments into a checked PrintCommand, and a PrintCommand into the bytes
 * it prints. parsePrintCommand picks the subcommand from the first argument and registers only
 * that subcommand's options with QCommandLineParser, so any other option fails as unknown. It then
 * checks each value in a fixed order and returns a UsageError at the first problem.
 * printCommandBytes dispatches on the command's kind: it reads and renders a JSON payload, builds
 * a test page or a drawer kick, or outlines raw bytes for preview. parseAddress, readPayloadText
 * and readPayload are the helpers it uses for addresses and payload files.
 */
#include "print_command.h"

#include "data/escpos/drawer_kick.h"
#include "data/escpos/escpos_preview_parser.h"
#include "data/escpos/paper_geometry.h"
#include "data/escpos/resend_notice.h"
#include "data/escpos/test_receipt.h"
#include "shared/agent_exception.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QFile>

#include <algorithm>

namespace vostrel {
namespace {

// Each name is used both to build its QCommandLineOption and to look the value up again in
// enumOption.
const QString paperOption = QStringLiteral("paper");
const QString profileOption = QStringLiteral("profile");
const QString qrModeOption = QStringLiteral("qr-mode");
const QString toOption = QStringLiteral("to");
const QString outputOption = QStringLiteral("output");
const QString brandOption = QStringLiteral("brand");
const QString printerOption = QStringLiteral("printer");
const QString timeOption = QStringLiteral("time");
const QString pinOption = QStringLiteral("pin");

// Returns fallback when the option is absent and nullopt when its text is not a known wire name;
// for example, no --profile gives epsonTmSeries, while --profile foo gives nullopt, which the
// caller reports as a usage error.
template <typename E>
std::optional<E> enumOption(const QCommandLineParser& parser, const QString& name, E fallback) {
    if (!parser.isSet(name)) {
        return fallback;
    }
    const QByteArray wire = parser.value(name).toUtf8();
    return tryFromWire<E>(std::string_view(wire.constData(), std::size_t(wire.size())));
}

// "[::1]:9101" gives host ::1 and port 9101, "[::1]" gives host ::1 with the default 9100, and
// "host:9101" splits at its single colon; unbracketed text with several colons is taken whole as
// the host, keeping the default port.
std::optional<PrinterAddress> parseAddress(const QString& text) {
    PrinterAddress address;
    QString portText;
    if (text.startsWith(QLatin1Char('['))) {
        // [IPv6]:port
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        // An opening bracket with no closing one is rejected.
        if (close < 0) {
            return std::nullopt;
        }
        // For "[::1]:9101", close is 4, so mid(1, 3) gives "::1" and rest is ":9101".
        address.host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            // Anything after ']' other than ":port" is rejected, for example "[::1]x".
            if (!rest.startsWith(QLatin1Char(':'))) {
                return std::nullopt;
            }
            portText = rest.mid(1);
        }
    } else if (text.count(QLatin1Char(':')) == 1) {
        address.host = text.section(QLatin1Char(':'), 0, 0);
        portText = text.section(QLatin1Char(':'), 1);
    } else {
        address.host = text;
    }
    // An empty host, as in ":9100" or "[]", is rejected.
    if (address.host.isEmpty()) {
        return std::nullopt;
    }
    // A null portText means no port was written, so the default 9100 stays.
    if (!portText.isNull()) {
        bool ok = false;
        const uint port = portText.toUInt(&ok);
        // toUInt fails on letters or a sign; 0 and anything above 65535 are rejected as well.
        if (!ok || port == 0 || port > 65535) {
            return std::nullopt;
        }
        address.port = quint16(port);
    }
    return address;
}

QByteArray readPayloadText(const QString& path) {
    QFile file;
    // "-" reads standard input; any other text is a file path.
    const bool opened = path == QStringLiteral("-")
                            ? file.open(stdin, QIODevice::ReadOnly)
                            : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened) {
        // Thrown as AgentException so that main shows the message itself.
        throw AgentException(QStringLiteral("Could not read ") + path + QStringLiteral(": ") +
                             file.errorString());
    }
    return file.readAll();
}

nlohmann::ordered_json readPayload(const QString& path) {
    const QByteArray text = readPayloadText(path);
    // With exceptions turned off, invalid JSON comes back as a discarded value instead of
    // throwing; ordered_json keeps the file's key order, and the renderer receives it in that
    // order.
    nlohmann::ordered_json payload =
        nlohmann::ordered_json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (payload.is_discarded()) {
        throw AgentException(path + QStringLiteral(" is not valid JSON."));
    }
    // Valid JSON that is an array or a scalar is also refused.
    if (!payload.is_object()) {
        throw AgentException(path + QStringLiteral(" does not hold a JSON object."));
    }
    return payload;
}

} // namespace

QString PrinterAddress::text() const {
    // IPv6 hosts are bracketed so the port's colon stays unambiguous, giving output that
    // parseAddress reads back: host "::1" with port 9100 gives "[::1]:9100".
    const QString shownHost =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return shownHost + QLatin1Char(':') + QString::number(port);
}

// This text only describes the options; what is actually accepted comes from the offered lists in
// parsePrintCommand.
QString printUsageText() {
    return QStringLiteral(
        "Usage:\n"
        "  vostrel_print render [--paper 58|80] [--profile epson_tm|epson_tm_u|iware|generic]\n"
        "                       [--qr-mode raster|native] [--output FILE] PAYLOAD.json\n"
        "  vostrel_print send --to HOST[:PORT] [--paper ...] [--profile ...] [--qr-mode ...] PAYLOAD.json\n"
        "  vostrel_print testpage [--paper 58|80] [--brand NAME] [--printer TEXT]\n"
        "                         [--time YYYY-MM-DDTHH:MM:SS] [--to HOST[:PORT] | --output FILE]\n"
        "  vostrel_print drawer --pin pin2|pin5 [--to HOST[:PORT] | --output FILE]\n"
        "  vostrel_print preview [--paper 58|80] [--output FILE] BYTES.bin\n"
        "  vostrel_print discover [--seconds 1-60]\n"
        "\n"
        "PAYLOAD.json holds a print job's payload object (a structured receipt or raw_escpos_base64);\n"
        "\"-\" reads it from standard input. Without --to or --output the bytes go to standard output.\n"
        "The printer port defaults to 9100. Exit status: 0 done, 1 render or send failed, 2 usage error.\n");
}

std::variant<PrintCommand, UsageError> parsePrintCommand(const QStringList& arguments) {
    if (arguments.isEmpty()) {
        return UsageError{QStringLiteral("No command given.")};
    }
    const QString name = arguments.first();
    PrintCommand command;
    // Every help form returns the default command, whose kind is help; any further arguments are
    // ignored.
    if (name == QStringLiteral("--help") || name == QStringLiteral("-h") || name == QStringLiteral("help")) {
        return command;
    }

    QCommandLineParser parser;
    // Single-dash words are read as long options, so "-paper 58" works like "--paper 58".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption paper(paperOption, QString(), QStringLiteral("mm"));
    const QCommandLineOption profile(profileOption, QString(), QStringLiteral("profile"));
    const QCommandLineOption qrMode(qrModeOption, QString(), QStringLiteral("mode"));
    const QCommandLineOption to(toOption, QString(), QStringLiteral("address"));
    // --output also answers to the short form -o.
    const QCommandLineOption output({QStringLiteral("o"), outputOption}, QString(), QStringLiteral("file"));
    const QCommandLineOption brand(brandOption, QString(), QStringLiteral("name"));
    const QCommandLineOption printer(printerOption, QString(), QStringLiteral("text"));
    const QCommandLineOption time(timeOption, QString(), QStringLiteral("time"));
    const QCommandLineOption pin(pinOption, QString(), QStringLiteral("pin"));
    const QCommandLineOption seconds(QStringLiteral("seconds"), QString(), QStringLiteral("seconds"));

    bool takesPayload = false;
    QList<QCommandLineOption> offered;
    // Options are compared by their name lists, which tells whether the current subcommand
    // registered a given option.
    const auto offers = [&offered](const QCommandLineOption& option) {
        return std::any_of(offered.cbegin(), offered.cend(), [&option](const QCommandLineOption& candidate) {
            return candidate.names() == option.names();
        });
    };
    if (name == QStringLiteral("render") || name == QStringLiteral("send")) {
        command.kind =
            name == QStringLiteral("render") ? PrintCommand::Kind::render : PrintCommand::Kind::send;
        // send is offered --to and render is offered --output, so each rejects the other's option
        // as unknown.
        offered = {paper, profile, qrMode, command.kind == PrintCommand::Kind::send ? to : output};
        takesPayload = true;
    } else if (name == QStringLiteral("testpage")) {
        command.kind = PrintCommand::Kind::testPage;
        offered = {paper, brand, printer, time, to, output};
    } else if (name == QStringLiteral("drawer")) {
        command.kind = PrintCommand::Kind::drawer;
        offered = {pin, to, output};
    } else if (name == QStringLiteral("preview")) {
        command.kind = PrintCommand::Kind::preview;
        offered = {paper, output};
        takesPayload = true;
    } else if (name == QStringLiteral("discover")) {
        command.kind = PrintCommand::Kind::discover;
        offered = {seconds};
    } else {
        return UsageError{QStringLiteral("Unknown command \"") + name + QStringLiteral("\".")};
    }

    // Only the offered options are registered, so the parse below fails on any other option.
    parser.addOptions(offered);
    // QCommandLineParser expects the program name first.
    QStringList parsed = arguments;
    // The subcommand's place becomes the program name, which the parser skips, so the positional
    // arguments exclude the subcommand.
    parsed.first() = QStringLiteral("vostrel_print");
    if (!parser.parse(parsed)) {
        return UsageError{parser.errorText()};
    }

    const QStringList positional = parser.positionalArguments();
    if (takesPayload) {
        if (positional.size() != 1) {
            return UsageError{QStringLiteral("Give exactly one payload file.")};
        }
        command.payloadPath = positional.first();
    } else if (!positional.isEmpty()) {
        return UsageError{QStringLiteral("Unexpected argument \"") + positional.first() +
                          QStringLiteral("\".")};
    }

    // isSet is asked only about registered options, because QCommandLineParser warns when asked
    // about one it was never given.
    if (offers(seconds) && parser.isSet(seconds)) {
        bool whole = false;
        command.listenSeconds = parser.value(seconds).toInt(&whole);
        // toInt fails on text such as "2.5"; whole numbers outside 1–60 are rejected as well.
        if (!whole || command.listenSeconds < 1 || command.listenSeconds > 60) {
            return UsageError{QStringLiteral("--seconds must be a whole number from 1 to 60.")};
        }
    }
    if (offers(paper) && parser.isSet(paper)) {
        const QString value = parser.value(paper);
        // Only the exact strings are accepted, so "080" is refused.
        if (value != QStringLiteral("58") && value != QStringLiteral("80")) {
            return UsageError{QStringLiteral("--paper must be 58 or 80.")};
        }
        command.paperWidth = value.toInt();
    }
    // Set even without --paper, from the default width of 80.
    command.options.paper = paperWidthFromMillimeters(command.paperWidth);
    // Only render and send read --profile and --qr-mode; preview takes a payload file but neither
    // option.
    if (takesPayload && command.kind != PrintCommand::Kind::preview) {
        const auto chosenProfile = enumOption(parser, profileOption, PrinterProfile::epsonTmSeries);
        if (!chosenProfile) {
            return UsageError{QStringLiteral("--profile must be epson_tm, epson_tm_u, iware or generic.")};
        }
        const auto chosenMode = enumOption(parser, qrModeOption, QrPrintMode::raster);
        if (!chosenMode) {
            return UsageError{QStringLiteral("--qr-mode must be raster or native.")};
        }
        command.options.profile = *chosenProfile;
        command.options.qrMode = *chosenMode;
    }
    if (command.kind == PrintCommand::Kind::drawer) {
        // --pin is mandatory for drawer.
        if (!parser.isSet(pin)) {
            return UsageError{QStringLiteral("drawer needs --pin pin2 or --pin pin5.")};
        }
        const auto chosenPin = enumOption(parser, pinOption, CashDrawerPin::pin2);
        if (!chosenPin) {
            return UsageError{QStringLiteral("--pin must be pin2 or pin5.")};
        }
        command.pin = *chosenPin;
    }

    // --to is registered for send, testpage and drawer; only send cannot do without it, while the
    // others fall back to --output or standard output.
    if (offers(to) && parser.isSet(to)) {
        command.to = parseAddress(parser.value(to));
        if (!command.to) {
            return UsageError{QStringLiteral("--to must be HOST or HOST:PORT.")};
        }
    } else if (command.kind == PrintCommand::Kind::send) {
        return UsageError{QStringLiteral("send needs --to HOST[:PORT].")};
    }
    if (offers(output) && parser.isSet(output)) {
        // render has no --to and send has no --output, so this clash can arise only for testpage
        // and drawer.
        if (command.to) {
            return UsageError{QStringLiteral("Give either --to or --output, not both.")};
        }
        command.outputPath = parser.value(output);
    }

    if (command.kind == PrintCommand::Kind::testPage) {
        if (parser.isSet(brand)) {
            command.brandName = parser.value(brand);
        }
        // The text on the test page comes from --printer if given, else the address, else
        // "standard output".
        command.printerText = parser.isSet(printer) ? parser.value(printer)
                              : command.to          ? command.to->text()
                                                    : QStringLiteral("standard output");
        if (parser.isSet(time)) {
            // An ISO date-time such as "YYYY-MM-DDTHH:MM:SS"; text that does not parse gives an
            // invalid QDateTime and a usage error.
            command.printedAt = QDateTime::fromString(parser.value(time), Qt::ISODate);
            if (!command.printedAt.isValid()) {
                return UsageError{QStringLiteral("--time must be YYYY-MM-DDTHH:MM:SS.")};
            }
        } else {
            command.printedAt = QDateTime::currentDateTime();
        }
    }
    return command;
}

QByteArray printCommandBytes(const PrintCommand& command) {
    switch (command.kind) {
    case PrintCommand::Kind::render:
    case PrintCommand::Kind::send: {
        // render and send produce the same bytes; only where main sends them differs.
        const nlohmann::ordered_json payload = readPayload(command.payloadPath);
        // The job processor puts the re-send notice in front of what the renderer made.
        return ResendNotice::apply(ReceiptRenderer(command.options).render(payload), payload);
    }
    case PrintCommand::Kind::testPage:
        return buildTestReceiptBytes(command.paperWidth, command.printerText, command.printedAt,
                                     command.brandName);
    case PrintCommand::Kind::drawer:
        return drawerKickBytes(command.pin);
    case PrintCommand::Kind::preview:
        // preview parses the file as raw printer bytes, not as JSON, at the chosen paper width,
        // and returns its outline as UTF-8 text with a final newline.
        return previewOutline(
                   EscPosPreviewParser::parse(readPayloadText(command.payloadPath), command.options.paper))
                   .toUtf8() +
               '\n';
    // main handles discover and help before it calls this, so they fall through to the empty
    // result.
    case PrintCommand::Kind::discover:
    case PrintCommand::Kind::help:
        break;
    }
    return QByteArray();
}

QString discoveredPrintersText(const QList<DiscoveredPrinter>& printers) {
    if (printers.isEmpty()) {
        return QStringLiteral("No printers found.\n");
    }
    QString text;
    // Each printer becomes one tab-separated line ending in a newline; the empty case above
    // returns the single "No printers found." line instead.
    for (const DiscoveredPrinter& printer : printers) {
        text += printer.address + u':' + QString::number(printer.port) + u'\t' + printer.target + u'\t' +
                printer.serviceName + u'\n';
    }
    return text;
}

} // namespace vostrel
