#pragma once

#include "config/config_enums.h"
#include "data/escpos/receipt_renderer.h"
#include "models/discovered_printer.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <variant>

namespace vostrel {

struct PrinterAddress {
    QString host;
    quint16 port = 9100;

    QString text() const;
};

// One invocation of vostrel_print, its arguments checked.
struct PrintCommand {
    enum class Kind { help, render, send, testPage, drawer, preview, discover };

    Kind kind = Kind::help;
    ReceiptRenderOptions options;
    int paperWidth = 80;
    // "-" reads the payload (for preview: the ESC/POS bytes) from standard input.
    QString payloadPath;
    // Where the bytes go: the printer when set, else outputPath, else standard output.
    std::optional<PrinterAddress> to;
    QString outputPath;
    QString brandName = QStringLiteral("Vostrel Agent");
    QString printerText;
    QDateTime printedAt;
    CashDrawerPin pin = CashDrawerPin::pin2;
    // discover: how long the scan listens.
    int listenSeconds = 5;
};

struct UsageError {
    QString message;
};

// arguments without the program name.
std::variant<PrintCommand, UsageError> parsePrintCommand(const QStringList& arguments);

QString printUsageText();

// For preview: what a printer would show of the bytes, a block a line. Otherwise the bytes the
// command prints, exactly as the agent would send them for the same payload and
// printer settings. Throws AgentException (a receipt that cannot be built, an unreadable payload).
QByteArray printCommandBytes(const PrintCommand& command);

// discover: a printer a line, "ADDRESS:PORT<tab>HOST<tab>SERVICE NAME", or "No printers found.".
QString discoveredPrintersText(const QList<DiscoveredPrinter>& printers);

} // namespace vostrel
