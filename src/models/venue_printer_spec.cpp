#include "models/venue_printer_spec.h"

#include "models/wire_json.h"
#include "shared/json_fields.h"
#include "shared/printer_display_target.h"

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

const Json& objectMember(const Json& json, const char* key) {
    static const Json empty = Json::object();
    const auto it = json.find(key);
    return (it != json.end() && it->is_object()) ? *it : empty;
}

template <typename E>
std::optional<E> optionalEnum(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return fromWire<E>(std::string_view(it->get_ref<const std::string&>()));
}

Json optionalTextJson(const std::optional<QString>& text) {
    return text ? Json(text->toStdString()) : Json(nullptr);
}

} // namespace

VenuePrinterSpec VenuePrinterSpec::fromJson(const Json& json) {
    VenuePrinterSpec printer;
    if (!json.is_object()) {
        return printer;
    }
    const Json& address = objectMember(json, "address");
    const Json& options = objectMember(json, "options");
    printer.id = wirejson::anyText(json, "id");
    printer.label = wirejson::anyText(json, "label");
    printer.connectionType = jsonfield::enumeration<PrinterConnectionType>(json, "connection_type");
    printer.hostAgentId = wirejson::trimmedText(json, "host_agent_id");
    const Json& ipSource = address.contains("ip") ? address : json;
    printer.ip = wirejson::anyText(ipSource, "ip").trimmed();
    const Json& portSource = address.contains("port") ? address : json;
    if (const auto it = portSource.find("port"); it != portSource.end()) {
        printer.port = int(wirejson::truncatedNumber(*it).value_or(9100));
    }
    printer.mdnsHostname = wirejson::trimmedText(address, "mdns_hostname");
    printer.btAddress = wirejson::trimmedText(address, "bt_address");
    printer.btName = wirejson::trimmedText(address, "bt_name");
    printer.windowsPrinterName = wirejson::trimmedText(address, "windows_printer_name");
    if (const auto it = json.find("paper_width"); it != json.end()) {
        printer.paperWidth = int(wirejson::truncatedNumber(*it).value_or(80));
    }
    printer.profile = jsonfield::enumeration<PrinterProfile>(json, "profile");
    printer.cashDrawerPin = optionalEnum<CashDrawerPin>(options, "cash_drawer_pin");
    printer.qrPrintMode = optionalEnum<QrPrintMode>(options, "qr_print_mode");
    if (const auto it = json.find("is_active"); it != json.end()) {
        printer.isActive = !(it->is_boolean() && !it->get<bool>());
    }
    if (const auto it = json.find("unavailable_since"); it != json.end()) {
        printer.unavailableSince = wirejson::isoDateTime(*it);
    }
    printer.unavailableReason = wirejson::trimmedText(json, "unavailable_reason");
    return printer;
}

Json VenuePrinterSpec::toJson() const {
    Json address = Json::object();
    address["ip"] = ip.toStdString();
    address["port"] = port;
    address["mdns_hostname"] = optionalTextJson(mdnsHostname);
    address["bt_address"] = optionalTextJson(btAddress);
    address["bt_name"] = optionalTextJson(btName);
    address["windows_printer_name"] = optionalTextJson(windowsPrinterName);
    Json options = Json::object();
    if (cashDrawerPin) {
        options["cash_drawer_pin"] = std::string(wireName(*cashDrawerPin));
    }
    if (qrPrintMode) {
        options["qr_print_mode"] = std::string(wireName(*qrPrintMode));
    }
    Json json = Json::object();
    json["id"] = id.toStdString();
    json["label"] = label.toStdString();
    json["connection_type"] = std::string(wireName(connectionType));
    json["host_agent_id"] = optionalTextJson(hostAgentId);
    json["address"] = std::move(address);
    json["paper_width"] = paperWidth;
    json["profile"] = std::string(wireName(profile));
    json["options"] = std::move(options);
    json["is_active"] = isActive;
    json["unavailable_since"] =
        unavailableSince ? Json(wirejson::utcIsoText(*unavailableSince).toStdString()) : Json(nullptr);
    json["unavailable_reason"] = optionalTextJson(unavailableReason);
    return json;
}

bool VenuePrinterSpec::isDeviceBound() const {
    return connectionType == PrinterConnectionType::bluetooth ||
           connectionType == PrinterConnectionType::windowsUsb;
}

QString VenuePrinterSpec::displayName() const {
    if (!label.isEmpty()) {
        return label;
    }
    return printerDisplayTarget(connectionType, ip, port, btAddress, btName, windowsPrinterName);
}

} // namespace vostrel
