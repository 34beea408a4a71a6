// The enumerations that describe a printer and what it serves, with their wire strings. They sit
// this low because both the settings records and the backend's records are made of them.
#pragma once

#include "shared/wire_enum.h"

#include <set>

namespace vostrel {

enum class PrinterConnectionType { network, bluetooth, windowsUsb };
enum class PrinterProfile { epsonTmSeries, epsonTmU, iwareGeneric, genericEscpos };
enum class PrinterDiscoveryMethod { mdns, bluetoothPaired, windowsInstalled, manual };
enum class CashDrawerPin { pin2, pin5 };
enum class QrPrintMode { raster, native };
enum class BindingActivation { active, paused };
enum class PrintRole { receipt, tableQr };
enum class ServiceAreaKind { cashier, operational, unknown };
// How the roles of a binding are read: for routing a job, or as advertised to other devices.
enum class RoleView { routing, advertised };
enum class PaperWidthMillimeters { mm58, mm80 };

// Kept ordered so the roles are always written "receipt" first.
using PrintRoles = std::set<PrintRole>;

// Every role a printer can take.
inline PrintRoles allPrintRoles() {
    return {PrintRole::receipt, PrintRole::tableQr};
}

VOSTREL_ENUM_WIRE(PrinterConnectionType, network, {PrinterConnectionType::network, "network"},
                  {PrinterConnectionType::bluetooth, "bluetooth"},
                  {PrinterConnectionType::windowsUsb, "windows_usb"})
VOSTREL_ENUM_WIRE(PrinterProfile, epsonTmSeries, {PrinterProfile::epsonTmSeries, "epson_tm"},
                  {PrinterProfile::epsonTmU, "epson_tm_u"}, {PrinterProfile::iwareGeneric, "iware"},
                  {PrinterProfile::genericEscpos, "generic"})
VOSTREL_ENUM_WIRE(PrinterDiscoveryMethod, manual, {PrinterDiscoveryMethod::mdns, "mdns"},
                  {PrinterDiscoveryMethod::bluetoothPaired, "bluetooth_paired"},
                  {PrinterDiscoveryMethod::windowsInstalled, "windows_installed"},
                  {PrinterDiscoveryMethod::manual, "manual"})
VOSTREL_ENUM_WIRE(CashDrawerPin, pin2, {CashDrawerPin::pin2, "pin2"}, {CashDrawerPin::pin5, "pin5"})
VOSTREL_ENUM_WIRE(QrPrintMode, raster, {QrPrintMode::raster, "raster"}, {QrPrintMode::native, "native"})
VOSTREL_ENUM_WIRE(BindingActivation, active, {BindingActivation::active, "active"},
                  {BindingActivation::paused, "paused"})
VOSTREL_ENUM_WIRE(PrintRole, receipt, {PrintRole::receipt, "receipt"}, {PrintRole::tableQr, "table_qr"})
VOSTREL_ENUM_WIRE(ServiceAreaKind, unknown, {ServiceAreaKind::cashier, "cashier"},
                  {ServiceAreaKind::operational, "operational"}, {ServiceAreaKind::unknown, "unknown"})

} // namespace vostrel
