#pragma once

#include "services/printing/printer_availability.h"

#include <nlohmann/json.hpp>

namespace vostrel {

// The wire form of one printer availability record.
struct PrinterAvailabilityReportDto {
    PrinterAvailability availability;

    nlohmann::ordered_json toJson() const;
};

} // namespace vostrel
