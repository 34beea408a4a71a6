#pragma once

#include "config/config_enums.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <nlohmann/json.hpp>

namespace vostrel {

// What the renderer needs of a printer's configuration.
struct ReceiptRenderOptions {
    PaperWidthMillimeters paper = PaperWidthMillimeters::mm80;
    PrinterProfile profile = PrinterProfile::epsonTmSeries;
    QrPrintMode qrMode = QrPrintMode::raster;
};

// What one render put on paper; its log line is what support reads when a receipt looks wrong.
struct ReceiptRenderSummary {
    bool raw = false;
    ReceiptRenderOptions options;
    bool logo = false;
    bool header = false;
    bool subheader = false;
    bool qr = false;
    bool footer = false;
    int lines = 0;
    int items = 0;
    int totals = 0;
    qsizetype bytes = 0;

    QString logLine() const;
};

// The name a printer profile goes by in render logs: the profile itself, where its wire value
// names the brand.
QString profileCapabilityName(PrinterProfile profile);

// Turns a print job's payload into the ESC/POS stream for one printer: a finished stream passed
// through from Base64, or a structured receipt (logo or header, QR code, free lines, items,
// totals, footer) laid out for the paper.
class ReceiptRenderer {
public:
    explicit ReceiptRenderer(ReceiptRenderOptions options = {});

    // Throws ReceiptBuildException for a payload that cannot be printed; a logo or QR code that
    // cannot be made is logged and left out instead.
    QByteArray render(const nlohmann::ordered_json& payload, ReceiptRenderSummary* summary = nullptr) const;

    // Renders keep the rasters of the last few logos (a venue prints the same logo on every
    // receipt); this forgets them.
    static void clearLogoCache();

private:
    ReceiptRenderOptions _options;
};

} // namespace vostrel
