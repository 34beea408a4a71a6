// The enumerations of the settings records and their wire strings: the string is what JSON and the
// stores hold. An unknown or missing wire string reads as the enumeration's default.
#pragma once

#include <QtCore/QString>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace vostrel {

enum class PrinterConnectionType { network, bluetooth, windowsUsb };
enum class PrinterProfile { epsonTmSeries, epsonTmU, iwareGeneric, genericEscpos };
enum class PrinterDiscoveryMethod { mdns, bluetoothPaired, windowsInstalled, manual };
enum class CashDrawerPin { pin2, pin5 };
enum class QrPrintMode { raster, native };
enum class BindingActivation { active, paused };
enum class PrintRole { receipt, tableQr };
enum class ServiceAreaKind { cashier, operational, unknown };
enum class SecondaryDisplayMode { off, mirror, image, imageMirror };
enum class SecondarySlideTransition { fade, slide };
enum class LanRole { captain, crew, off };
// How the roles of a binding are read: for routing a job, or as advertised to other devices.
enum class RoleView { routing, advertised };
enum class PaperWidthMillimeters { mm58, mm80 };

template <typename E>
struct EnumWire;

#define VOSTREL_ENUM_WIRE(E, DEFAULT, ...)                                                                   \
    template <>                                                                                              \
    struct EnumWire<E> {                                                                                     \
        static constexpr E fallback = E::DEFAULT;                                                            \
        static constexpr auto values = std::to_array<std::pair<E, std::string_view>>({__VA_ARGS__});         \
    };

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
VOSTREL_ENUM_WIRE(SecondaryDisplayMode, off, {SecondaryDisplayMode::off, "off"},
                  {SecondaryDisplayMode::mirror, "mirror"}, {SecondaryDisplayMode::image, "image"},
                  {SecondaryDisplayMode::imageMirror, "image_mirror"})
VOSTREL_ENUM_WIRE(SecondarySlideTransition, fade, {SecondarySlideTransition::fade, "fade"},
                  {SecondarySlideTransition::slide, "slide"})
VOSTREL_ENUM_WIRE(LanRole, off, {LanRole::captain, "captain"}, {LanRole::crew, "crew"}, {LanRole::off, "off"})

#undef VOSTREL_ENUM_WIRE

// The wire string of a value, e.g. wireName(PrinterProfile::epsonTmU) == "epson_tm_u".
template <typename E>
constexpr std::string_view wireName(E value) {
    for (const auto& [candidate, name] : EnumWire<E>::values) {
        if (candidate == value) {
            return name;
        }
    }
    return {};
}

template <typename E>
QString wireString(E value) {
    const std::string_view name = wireName(value);
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

// The value named by a wire string; none when the string is not one of the enumeration's.
template <typename E>
constexpr std::optional<E> tryFromWire(std::string_view wire) {
    for (const auto& [value, name] : EnumWire<E>::values) {
        if (name == wire) {
            return value;
        }
    }
    return std::nullopt;
}

// The value named by a wire string; the enumeration's default when the string is unknown.
template <typename E>
constexpr E fromWire(std::string_view wire) {
    return tryFromWire<E>(wire).value_or(EnumWire<E>::fallback);
}

template <typename E>
E fromWire(const QString& wire) {
    const QByteArray utf8 = wire.toUtf8();
    return fromWire<E>(std::string_view(utf8.constData(), size_t(utf8.size())));
}

} // namespace vostrel
