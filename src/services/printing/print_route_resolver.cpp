/*
 * Decides which venue printer prints a role for a service area and whether this PC can drive it.
 * resolve tries this agent's override, then the area's global route, then for table QR slips the
 * receipt route, each through decisionFor, which treats a route to a deleted printer as no route.
 * matches compares a venue printer with a local printer configuration by the identifier of its
 * connection type; localBindingFor, printerConfigFor, localDrive and overrideCandidates build on
 * it and turn away device-bound printers hosted by another agent.
 */
#include "services/printing/print_route_resolver.h"

#include "services/printing/venue_printer_config.h"

namespace vostrel {

namespace {

// Some venues print their counter receipts as dockets and route only that role.
constexpr QLatin1String kDocketRole("docket");

// A route whose printer was deleted from the venue must not stop the search: the next rule may
// still find a printer that exists.
std::optional<RouteDecision> decisionFor(const PrintRoutingConfig& config,
                                         const std::optional<PrintRouteEntry>& route, const char* source) {
    // No route yields none, so the caller moves on to its next rule.
    if (!route) {
        return std::nullopt;
    }
    std::optional<VenuePrinterSpec> printer = config.printerById(route->printerId);
    if (!printer) {
        return std::nullopt;
    }
    // The source text records which rule chose the printer, next to the route entry it came from.
    return RouteDecision{std::move(*printer), QString::fromLatin1(source), *route};
}

bool hostedElsewhere(const VenuePrinterSpec& spec, const QString& agentId) {
    // A printer with no host agent is never hosted elsewhere; an empty agentId differs from any
    // host that is set.
    return spec.hostAgentId && *spec.hostAgentId != agentId;
}

// Host agent aside: a network printer is reachable from any PC of the venue.
std::optional<PrinterBinding> firstActiveMatch(const VenuePrinterSpec& spec,
                                               const QList<PrinterBinding>& bindings) {
    // The first binding in list order wins; inactive bindings are skipped even when they match.
    for (const PrinterBinding& binding : bindings) {
        if (binding.isActive() && binding.printer().connectionType() == spec.connectionType &&
            PrintRouteResolver::matches(spec, binding.printer())) {
            return binding;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<RouteDecision> PrintRouteResolver::resolve(const PrintRoutingConfig& config,
                                                         const QString& agentId, const QString& role,
                                                         const QString& serviceAreaId) {
    const QString receiptRole = wireString(PrintRole::receipt);
    const QString tableQrRole = wireString(PrintRole::tableQr);
    // Overrides exist for what prints at this PC's counter; kitchen and bar tickets follow the venue.
    if (!agentId.isEmpty() && (role == receiptRole || role == tableQrRole)) {
        if (auto decision = decisionFor(config, config.overrideOf(agentId, serviceAreaId, role),
                                        RouteDecision::kOverrideSource)) {
            return decision;
        }
    }
    if (auto decision =
            decisionFor(config, config.globalRoute(serviceAreaId, role), RouteDecision::kGlobalSource)) {
        return decision;
    }
    // An area with only a receipt route prints its table QR slips on the receipt printer, marked
    // as inherited.
    if (role == tableQrRole) {
        return decisionFor(config, config.globalRoute(serviceAreaId, receiptRole),
                           RouteDecision::kInheritedReceiptSource);
    }
    return std::nullopt;
}

QString PrintRouteResolver::routeRoleFor(const PrintRoutingConfig& config, const QString& serviceAreaId,
                                         PrintRole role) {
    const QString wire = wireString(role);
    // Docket is chosen only when the area has no receipt route but has a docket route; with both,
    // "receipt" is kept.
    if (role == PrintRole::receipt && !config.globalRoute(serviceAreaId, wire) &&
        config.globalRoute(serviceAreaId, QString(kDocketRole))) {
        return QString(kDocketRole);
    }
    return wire;
}

bool PrintRouteResolver::matches(const VenuePrinterSpec& spec, const PrinterConfig& printer) {
    if (spec.connectionType != printer.connectionType()) {
        return false;
    }
    switch (spec.connectionType) {
    case PrinterConnectionType::windowsUsb:
        // Windows printer names must be equal exactly, while Bluetooth addresses are compared
        // case-blind, so "aa:bb" matches "AA:BB".
        return spec.windowsPrinterName && !spec.windowsPrinterName->isEmpty() &&
               printer.windowsPrinterName() && *spec.windowsPrinterName == *printer.windowsPrinterName();
    case PrinterConnectionType::bluetooth:
        return spec.btAddress && !spec.btAddress->isEmpty() && printer.btAddress() &&
               spec.btAddress->toUpper() == printer.btAddress()->toUpper();
    case PrinterConnectionType::network:
        break;
    }
    return !spec.ip.isEmpty() && spec.ip == printer.ip() && spec.port == printer.port();
}

std::optional<PrinterBinding> PrintRouteResolver::localBindingFor(const VenuePrinterSpec& spec,
                                                                  const QList<PrinterBinding>& bindings,
                                                                  const QString& agentId) {
    if (hostedElsewhere(spec, agentId)) {
        return std::nullopt;
    }
    return firstActiveMatch(spec, bindings);
}

std::optional<PrinterConfig> PrintRouteResolver::printerConfigFor(const VenuePrinterSpec& spec,
                                                                  const QList<PrinterBinding>& bindings,
                                                                  const QString& agentId) {
    // A device-bound printer is reachable only through this agent's own active binding, whose
    // configuration is returned as it stands.
    if (spec.isDeviceBound()) {
        const std::optional<PrinterBinding> binding = localBindingFor(spec, bindings, agentId);
        if (!binding) {
            return std::nullopt;
        }
        return binding->printer();
    }
    // A network printer without an address cannot be reached from here.
    if (spec.ip.isEmpty()) {
        return std::nullopt;
    }
    // The backend knows where the printer is; this PC's own entry for it may still know its mDNS
    // name, drawer pin and QR mode.
    const std::optional<PrinterBinding> binding = firstActiveMatch(spec, bindings);
    // A matching active binding, if any, is passed along for its local settings.
    return toNetworkConfig(spec, binding ? std::optional<PrinterConfig>(binding->printer()) : std::nullopt);
}

LocalDrive PrintRouteResolver::localDrive(const VenuePrinterSpec& spec, const QList<PrinterBinding>& bindings,
                                          const QString& agentId, const LinkStatusLookup& linkStatus) {
    // Checks run in a fixed order and the first that applies is reported: a paused printer hosted
    // elsewhere reports paused.
    if (!spec.isActive) {
        return LocalDrive::refused(QString::fromLatin1(LocalDrive::kPrinterPaused));
    }
    if (spec.isDeviceBound() && hostedElsewhere(spec, agentId)) {
        return LocalDrive::refused(QString::fromLatin1(LocalDrive::kOtherDevice));
    }
    std::optional<PrinterConfig> printer = printerConfigFor(spec, bindings, agentId);
    if (!printer) {
        return LocalDrive::refused(QString::fromLatin1(LocalDrive::kPrinterNotOnThisDevice));
    }
    // Only a known unreachable link refuses; with no lookup, or an unknown or reconnecting link,
    // the printer is still driven.
    if (printer->connectionType() == PrinterConnectionType::bluetooth && linkStatus &&
        linkStatus(printer->deviceKey()) == BluetoothLinkStatus::unreachable) {
        return LocalDrive::refused(QString::fromLatin1(LocalDrive::kBluetoothUnreachable));
    }
    // The unavailable mark comes from the venue spec, not from this PC's own reachability.
    if (spec.connectionType == PrinterConnectionType::network && spec.unavailableSince) {
        return LocalDrive::refused(QString::fromLatin1(LocalDrive::kPrinterUnavailable));
    }
    return LocalDrive::local(std::move(*printer));
}

QList<VenuePrinterSpec> PrintRouteResolver::overrideCandidates(const PrintRoutingConfig& config,
                                                               const QList<PrinterBinding>& bindings,
                                                               const QString& agentId) {
    QList<VenuePrinterSpec> candidates;
    // Venue order is kept; printers that are not device-bound stay candidates without any local
    // binding.
    for (const VenuePrinterSpec& printer : config.printers) {
        if (!printer.isActive) {
            continue;
        }
        if (printer.isDeviceBound() && !localBindingFor(printer, bindings, agentId)) {
            continue;
        }
        candidates.append(printer);
    }
    return candidates;
}

} // namespace vostrel
