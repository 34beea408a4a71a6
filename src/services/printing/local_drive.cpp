#include "services/printing/local_drive.h"

#include <utility>

namespace vostrel {

LocalDrive::LocalDrive(std::optional<PrinterConfig> printer, QString reason)
    : _printer(std::move(printer))
    , _reason(std::move(reason)) {
}

LocalDrive LocalDrive::local(PrinterConfig printer) {
    return LocalDrive(std::move(printer), QString());
}

LocalDrive LocalDrive::refused(QString reason) {
    return LocalDrive(std::nullopt, std::move(reason));
}

} // namespace vostrel
