#pragma once

#include "config/config_enums.h"
#include "config/printer_binding.h"
#include "config/printer_config.h"
#include "models/print_routing_config.h"
#include "services/printing/print_route_resolver.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace vostrel {

// Where a print from the POS page will go, asked before it prints. Reads everything through the
// suppliers on each call, so it always answers from the routing and bindings held right now.
class DevicePrintRouting {
public:
    using ConfigSupplier = std::function<std::optional<PrintRoutingConfig>()>;
    // Empty without an agent configuration.
    using BindingsSupplier = std::function<QList<PrinterBinding>()>;
    // Empty text without an agent configuration.
    using AgentIdSupplier = std::function<QString()>;
    using LinkStatusLookup = PrintRouteResolver::LinkStatusLookup;

    DevicePrintRouting(ConfigSupplier config, BindingsSupplier bindings, AgentIdSupplier agentId,
                       LinkStatusLookup linkStatus);

    bool isEnabled() const;

    // The routing answer for the page: {"enabled": false} while routing is off, otherwise the
    // version, area and route role, and either the chosen printer or the reason it is not local.
    // A blank route role means the role's own routing role.
    nlohmann::ordered_json routeFor(PrintRole role, const std::optional<QString>& routeRole,
                                    const QString& serviceAreaId) const;

    // The configuration to print on one venue printer from this PC. Ignores whether routing is
    // enabled: callers check isEnabled first.
    std::optional<PrinterConfig> localPrinter(const QString& printerId) const;

private:
    std::optional<PrintRoutingConfig> currentConfig() const;
    QList<PrinterBinding> currentBindings() const;
    QString currentAgentId() const;

    ConfigSupplier _config;
    BindingsSupplier _bindings;
    AgentIdSupplier _agentId;
    LinkStatusLookup _linkStatus;
};

} // namespace vostrel
