#include "shared/printer_display_target.h"

namespace vostrel {

QString printerDisplayTarget(PrinterConnectionType connectionType, const QString& ip, int port,
                             const std::optional<QString>& btAddress, const std::optional<QString>& btName,
                             const std::optional<QString>& windowsPrinterName) {
    switch (connectionType) {
    case PrinterConnectionType::windowsUsb:
        if (!windowsPrinterName.has_value() || windowsPrinterName->isEmpty()) {
            return QStringLiteral("no Windows printer selected");
        }
        return *windowsPrinterName + QStringLiteral(" (Windows USB)");
    case PrinterConnectionType::bluetooth: {
        const QString name =
            btName.has_value() && !btName->isEmpty() ? *btName : QStringLiteral("Bluetooth printer");
        return name + QStringLiteral(" (") + btAddress.value_or(QStringLiteral("—")) + u')';
    }
    case PrinterConnectionType::network:
        break;
    }
    if (ip.isEmpty()) {
        return QStringLiteral("no address set");
    }
    return ip + u':' + QString::number(port);
}

} // namespace vostrel
