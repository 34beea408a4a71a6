#include "services/printing/device_print_routing.h"

#include "models/wire_json.h"

#include <utility>

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString& text) {
    return text.toStdString();
}

} // namespace

DevicePrintRouting::DevicePrintRouting(ConfigSupplier config, BindingsSupplier bindings,
                                       AgentIdSupplier agentId, LinkStatusLookup linkStatus)
    : _config(std::move(config))
    , _bindings(std::move(bindings))
    , _agentId(std::move(agentId))
    , _linkStatus(std::move(linkStatus)) {
}

bool DevicePrintRouting::isEnabled() const {
    const std::optional<PrintRoutingConfig> config = currentConfig();
    return config && config->enabled;
}

Json DevicePrintRouting::routeFor(PrintRole role, const std::optional<QString>& routeRole,
                                  const QString& serviceAreaId) const {
    const std::optional<PrintRoutingConfig> config = currentConfig();
    if (!config || !config->enabled) {
        Json answer = Json::object();
        answer["enabled"] = false;
        return answer;
    }
    const QString givenRole = routeRole ? routeRole->trimmed() : QString();
    const QString chosenRole =
        givenRole.isEmpty() ? PrintRouteResolver::routeRoleFor(*config, serviceAreaId, role) : givenRole;
    const QString agentId = currentAgentId();
    const std::optional<RouteDecision> decision =
        PrintRouteResolver::resolve(*config, agentId, chosenRole, serviceAreaId);

    Json answer = Json::object();
    answer["enabled"] = true;
    answer["version"] = config->version;
    answer["service_area_id"] = wirejson::idValue(serviceAreaId);
    answer["role"] = utf8(chosenRole);
    if (!decision) {
        answer["local"] = false;
        answer["reason"] = "no_route";
        return answer;
    }
    const LocalDrive drive =
        PrintRouteResolver::localDrive(decision->printer, currentBindings(), agentId, _linkStatus);
    const std::string label = utf8(decision->printer.displayName());
    answer["local"] = drive.isLocal();
    answer["printer_id"] = wirejson::idValue(decision->printer.id);
    answer["printer_label"] = label;
    Json printer = Json::object();
    printer["id"] = wirejson::idValue(decision->printer.id);
    printer["label"] = label;
    answer["printer"] = std::move(printer);
    answer["route_source"] = utf8(decision->source);
    if (!drive.isLocal()) {
        answer["reason"] = utf8(drive.reason());
    }
    return answer;
}

std::optional<PrinterConfig> DevicePrintRouting::localPrinter(const QString& printerId) const {
    const std::optional<PrintRoutingConfig> config = currentConfig();
    if (!config) {
        return std::nullopt;
    }
    const std::optional<VenuePrinterSpec> spec = config->printerById(printerId);
    if (!spec) {
        return std::nullopt;
    }
    return PrintRouteResolver::localDrive(*spec, currentBindings(), currentAgentId(), _linkStatus).printer();
}

std::optional<PrintRoutingConfig> DevicePrintRouting::currentConfig() const {
    return _config ? _config() : std::nullopt;
}

QList<PrinterBinding> DevicePrintRouting::currentBindings() const {
    return _bindings ? _bindings() : QList<PrinterBinding>();
}

QString DevicePrintRouting::currentAgentId() const {
    return _agentId ? _agentId() : QString();
}

} // namespace vostrel
