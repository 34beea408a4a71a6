#pragma once

#include "models/print_route_entry.h"
#include "models/venue_printer_spec.h"

#include <QtCore/QString>

namespace vostrel {

// The venue printer that prints one role of one service area, and the route that chose it: the
// screens show the route's backup printer next to the choice.
struct RouteDecision {
    static constexpr char kOverrideSource[] = "override";
    static constexpr char kGlobalSource[] = "global";
    // A table QR slip printed by the area's receipt printer because no QR route exists.
    static constexpr char kInheritedReceiptSource[] = "inherited_receipt";

    VenuePrinterSpec printer;
    QString source;
    PrintRouteEntry route;

    bool operator==(const RouteDecision&) const = default;
};

} // namespace vostrel
