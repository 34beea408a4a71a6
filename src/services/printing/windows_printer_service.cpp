#include "services/printing/windows_printer_service.h"

#include "shared/agent_exceptions.h"

namespace vostrel {

QCoro::Task<> UnavailableWindowsPrinterService::sendBytes(QString, QByteArray) {
    throw PrinterException(
        QStringLiteral("Printing through the Windows spooler is not available yet on this agent."));
    co_return;
}

} // namespace vostrel
