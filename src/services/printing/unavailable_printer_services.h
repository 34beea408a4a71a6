#pragma once

#include "platform/bluetooth_printer_service.h"
#include "platform/spooler_printer_service.h"

namespace vostrel {

// Stands in until this agent has a Bluetooth serial transport: every operation fails with a
// PrinterException that says so.
class UnavailableBluetoothPrinterService : public BluetoothPrinterService {
public:
    QCoro::Task<> sendBytes(QString address, QByteArray bytes, bool linkKnownDown) override;
    QCoro::Task<bool> warmUp(QString address) override;
    QCoro::Task<bool> ping(QString address) override;
};

// Stands in until this agent has a spooler transport: every send fails with a PrinterException
// that says so.
class UnavailableSpoolerPrinterService : public SpoolerPrinterService {
public:
    QCoro::Task<> sendBytes(QString printerName, QByteArray bytes) override;
};
} // namespace vostrel
