#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <qcoro/qcorotask.h>

namespace vostrel {

// What the printer client asks of printers installed in the operating system's spooler (USB
// receipt printers with a driver): one raw job.
class SpoolerPrinterService {
public:
    virtual ~SpoolerPrinterService() = default;

    virtual QCoro::Task<> sendBytes(QString printerName, QByteArray bytes) = 0;
};

} // namespace vostrel
