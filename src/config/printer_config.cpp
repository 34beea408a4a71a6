/*
 * Turns a PrinterConfig to and from its JSON form and derives the keys and addresses other parts
 * use to name a printer. fromJson reads every member through the jsonfield helpers, each with a
 * default, so only a non-object input fails, and toJson writes every member back under the same
 * keys. deviceKey names the physical printer locally, while printerServerKey and
 * printerServerAddress give the backend's view. Each of them picks its form by connectionType,
 * with network as the fall-through case. copyWith changes only the IP address and keeps every
 * other member.
 */
#include "config/printer_config.h"

#include "config/config_decode_exception.h"
#include "shared/json_fields.h"
#include "shared/printer_display_target.h"

namespace vostrel {

namespace jf = jsonfield;

PrinterConfig::PrinterConfig(Fields fields)
    : _fields(std::move(fields)) {
}

PrinterConfig PrinterConfig::fromJson(const nlohmann::ordered_json& json) {
    // Anything but an object throws here, null included, so a missing printer member is never
    // decoded as a default printer.
    if (!json.is_object()) {
        throw ConfigDecodeException(QStringLiteral("printer is not a JSON object"));
    }
    // Missing members take the defaults written here; port 9100 and paper width 80 match the
    // Fields defaults.
    return PrinterConfig(Fields{
        .ip = jf::text(json, "ip"),
        .port = jf::integer(json, "port", 9100),
        .paperWidth = jf::integer(json, "paper_width", 80),
        .profile = jf::enumeration<PrinterProfile>(json, "profile"),
        .mdnsHostname = jf::optionalText(json, "mdns_hostname"),
        .discoveryMethod = jf::enumeration<PrinterDiscoveryMethod>(json, "discovery_method"),
        .cashDrawerPin = jf::enumeration<CashDrawerPin>(json, "cash_drawer_pin"),
        .connectionType = jf::enumeration<PrinterConnectionType>(json, "connection_type"),
        .btAddress = jf::optionalText(json, "bt_address"),
        .btName = jf::optionalText(json, "bt_name"),
        .windowsPrinterName = jf::optionalText(json, "windows_printer_name"),
        .qrPrintMode = jf::enumeration<QrPrintMode>(json, "qr_print_mode"),
    });
}

nlohmann::ordered_json PrinterConfig::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    // Every member is written without a condition, optional ones included, so the output always
    // has the same twelve keys.
    json["ip"] = jf::fromText(_fields.ip);
    json["port"] = _fields.port;
    json["paper_width"] = _fields.paperWidth;
    json["profile"] = jf::fromEnum(_fields.profile);
    json["mdns_hostname"] = jf::fromOptionalText(_fields.mdnsHostname);
    json["discovery_method"] = jf::fromEnum(_fields.discoveryMethod);
    json["cash_drawer_pin"] = jf::fromEnum(_fields.cashDrawerPin);
    json["connection_type"] = jf::fromEnum(_fields.connectionType);
    json["bt_address"] = jf::fromOptionalText(_fields.btAddress);
    json["bt_name"] = jf::fromOptionalText(_fields.btName);
    json["windows_printer_name"] = jf::fromOptionalText(_fields.windowsPrinterName);
    json["qr_print_mode"] = jf::fromEnum(_fields.qrPrintMode);
    return json;
}

PrinterConfig PrinterConfig::copyWith(const Changes& changes) const {
    // Starts from a copy of all fields, so only ip can differ in the result.
    Fields fields = _fields;
    if (changes.ip.has_value()) {
        fields.ip = *changes.ip;
    }
    return PrinterConfig(std::move(fields));
}

QString PrinterConfig::deviceKey() const {
    switch (_fields.connectionType) {
    case PrinterConnectionType::bluetooth:
        // Upper-casing gives one key to the same device spelled in either case: address "aa:bb"
        // gives "bt:AA:BB". A missing address yields the bare prefix "bt:".
        return QStringLiteral("bt:") + _fields.btAddress.value_or(QString()).toUpper();
    case PrinterConnectionType::windowsUsb:
        return QStringLiteral("usb:") + _fields.windowsPrinterName.value_or(QString());
    case PrinterConnectionType::network:
        // Network breaks out of the switch, so the TCP form below is also what any value the cases
        // do not list produces.
        break;
    }
    return QStringLiteral("tcp:") + _fields.ip + u':' + QString::number(_fields.port);
}

QString PrinterConfig::displayTarget() const {
    return printerDisplayTarget(_fields.connectionType, _fields.ip, _fields.port, _fields.btAddress,
                                _fields.btName, _fields.windowsPrinterName);
}

bool PrinterConfig::isWindowsUsb() const {
    return _fields.connectionType == PrinterConnectionType::windowsUsb;
}

bool PrinterConfig::canSelfHeal() const {
    // A hostname that is present but empty does not count as findable.
    return _fields.mdnsHostname.has_value() && !_fields.mdnsHostname->isEmpty();
}

PaperWidthMillimeters PrinterConfig::paperWidthEnum() const {
    // Only exactly 58 maps to mm58; every other width, odd values included, is treated as 80 mm.
    return _fields.paperWidth == 58 ? PaperWidthMillimeters::mm58 : PaperWidthMillimeters::mm80;
}

QString printerServerKey(const PrinterConfig& printer, const QString& agentId) {
    switch (printer.connectionType()) {
    case PrinterConnectionType::windowsUsb:
        return QStringLiteral("usb:") + agentId + u':' + printer.windowsPrinterName().value_or(QString());
    case PrinterConnectionType::bluetooth:
        return QStringLiteral("bt:") + printer.btAddress().value_or(QString()).toUpper();
    case PrinterConnectionType::network:
        break;
    }
    return printer.ip() + u':' + QString::number(printer.port());
}

nlohmann::ordered_json printerServerAddress(const PrinterConfig& printer) {
    nlohmann::ordered_json address = nlohmann::ordered_json::object();
    // Each connection type writes only the members needed to reach it, so a USB or Bluetooth
    // address carries no ip or port.
    switch (printer.connectionType()) {
    case PrinterConnectionType::windowsUsb:
        address["windows_printer_name"] = jf::fromOptionalText(printer.windowsPrinterName());
        return address;
    case PrinterConnectionType::bluetooth:
        address["bt_address"] = jf::fromOptionalText(printer.btAddress());
        address["bt_name"] = jf::fromOptionalText(printer.btName());
        return address;
    case PrinterConnectionType::network:
        break;
    }
    address["ip"] = jf::fromText(printer.ip());
    address["port"] = printer.port();
    // mdns_hostname is added only when present; a present but empty hostname is still written.
    if (printer.mdnsHostname().has_value()) {
        address["mdns_hostname"] = jf::fromText(*printer.mdnsHostname());
    }
    return address;
}

} // namespace vostrel
