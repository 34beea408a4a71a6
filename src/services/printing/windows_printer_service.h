#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <qcoro/qcorotask.h>

namespace vostrel {

// What the printer client asks of printers installed in the operating system's spooler (USB
// receipt printers with a driver): one raw job.
class WindowsPrinterService {
public:
    virtual ~WindowsPrinterService() = default;

    virtual QCoro::Task<> sendBytes(QString printerName, QByteArray bytes) = 0;
};

// Stands in until this agent has a spooler transport: every send fails with a PrinterException
// that says so.
class UnavailableWindowsPrinterService : public WindowsPrinterService {
public:
    QCoro::Task<> sendBytes(QString printerName, QByteArray bytes) override;
};

} // namespace vostrel
