#pragma once

#include "config/config_enums.h"
#include "config/printer_binding.h"
#include "config/printer_config.h"
#include "models/print_routing_config.h"
#include "models/venue_printer_spec.h"
#include "services/printing/bluetooth_link_marks.h"
#include "services/printing/local_drive.h"
#include "services/printing/route_decision.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace vostrel {

// The rules that turn the venue's routing and this agent's own bindings into a printer: which venue
// printer prints a role of an area, and whether this PC can drive it. Pure decisions, no state.
class PrintRouteResolver {
public:
    // The Bluetooth link status of a device key; none when nothing is known of that link.
    using LinkStatusLookup = std::function<std::optional<BluetoothLinkStatus>(const QString& deviceKey)>;

    PrintRouteResolver() = delete;

    // This agent's override first (receipts and table QR slips only), then the area's global route,
    // then, for a table QR slip, the area's receipt route. A route whose printer is gone counts as
    // no route.
    static std::optional<RouteDecision> resolve(const PrintRoutingConfig& config, const QString& agentId,
                                                const QString& role, const QString& serviceAreaId);

    // The role text to route a role by: venues that print receipts as dockets route only "docket".
    static QString routeRoleFor(const PrintRoutingConfig& config, const QString& serviceAreaId,
                                PrintRole role);

    // Whether this PC's printer configuration is that venue printer; an empty identifier matches
    // nothing.
    static bool matches(const VenuePrinterSpec& spec, const PrinterConfig& printer);

    // This agent's first active binding on the venue printer; none when another agent hosts it.
    static std::optional<PrinterBinding> localBindingFor(const VenuePrinterSpec& spec,
                                                         const QList<PrinterBinding>& bindings,
                                                         const QString& agentId);

    // How this PC prints on the venue printer, if it can at all.
    static std::optional<PrinterConfig> printerConfigFor(const VenuePrinterSpec& spec,
                                                         const QList<PrinterBinding>& bindings,
                                                         const QString& agentId);

    static LocalDrive localDrive(const VenuePrinterSpec& spec, const QList<PrinterBinding>& bindings,
                                 const QString& agentId, const LinkStatusLookup& linkStatus);

    // The printers this agent may choose for one of its overrides: active ones it can reach.
    static QList<VenuePrinterSpec> overrideCandidates(const PrintRoutingConfig& config,
                                                      const QList<PrinterBinding>& bindings,
                                                      const QString& agentId);
};

} // namespace vostrel
