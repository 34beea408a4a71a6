#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <qcoro/qcorotask.h>

namespace vostrel {

// What the printer client asks of Bluetooth serial printers. Every operation fails with a
// PrinterException when the address is empty.
class BluetoothPrinterService {
public:
    virtual ~BluetoothPrinterService() = default;

    virtual QCoro::Task<> sendBytes(QString address, QByteArray bytes, bool linkKnownDown) = 0;
    // True when the link to the printer is open and ready.
    virtual QCoro::Task<bool> warmUp(QString address) = 0;
    // True when the printer answers.
    virtual QCoro::Task<bool> ping(QString address) = 0;
};

} // namespace vostrel
