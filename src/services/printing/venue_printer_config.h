// Where the backend's record of a printer meets this PC's settings: the two layers below know
// nothing of each other, so the bridge between them lives here.
#pragma once

#include "config/printer_config.h"
#include "models/venue_printer_spec.h"

#include <optional>

namespace vostrel {

// How to print to spec over the network. The mDNS name, drawer pin and QR mode the backend does
// not give come from this PC's own configuration of the printer when there is one.
PrinterConfig toNetworkConfig(const VenuePrinterSpec& spec,
                              const std::optional<PrinterConfig>& local = std::nullopt);

} // namespace vostrel
