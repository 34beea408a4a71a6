#pragma once

#include "shared/printer_enums.h"

#include <QtCore/QString>

#include <optional>

namespace vostrel {

// What staff see as a printer's target, e.g. "192.168.1.20:9100" or "Kitchen BT (—)".
QString printerDisplayTarget(PrinterConnectionType connectionType, const QString& ip, int port,
                             const std::optional<QString>& btAddress, const std::optional<QString>& btName,
                             const std::optional<QString>& windowsPrinterName);

} // namespace vostrel
