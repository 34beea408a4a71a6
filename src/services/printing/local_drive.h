#pragma once

#include "config/printer_config.h"

#include <QtCore/QString>

#include <optional>

namespace vostrel {

// Whether this PC prints on a venue printer itself: the configuration to print with, or the reason
// it cannot. The reason texts travel to the POS page as they are.
class LocalDrive {
public:
    static constexpr char kPrinterPaused[] = "printer_paused";
    static constexpr char kOtherDevice[] = "other_device";
    static constexpr char kPrinterNotOnThisDevice[] = "printer_not_on_this_device";
    static constexpr char kBluetoothUnreachable[] = "bluetooth_unreachable";
    static constexpr char kPrinterUnavailable[] = "printer_unavailable";

    static LocalDrive local(PrinterConfig printer);
    static LocalDrive refused(QString reason);

    bool isLocal() const { return _printer.has_value(); }
    // Set only when local.
    const std::optional<PrinterConfig>& printer() const { return _printer; }
    // Empty when local.
    const QString& reason() const { return _reason; }

    bool operator==(const LocalDrive&) const = default;

private:
    LocalDrive(std::optional<PrinterConfig> printer, QString reason);

    std::optional<PrinterConfig> _printer;
    QString _reason;
};

} // namespace vostrel
