#pragma once

#include "config/config_enums.h"

#include <QtCore/QString>

#include <optional>

namespace vostrel {

// In this order; the wire names are the "status" texts the point-of-sale app reads.
enum class LocalPrintOutcome { printed, duplicate, unprintable, noPrinter, printerError };

template <>
struct EnumWire<LocalPrintOutcome> {
    static constexpr LocalPrintOutcome fallback = LocalPrintOutcome::printerError;
    static constexpr auto values = std::to_array<std::pair<LocalPrintOutcome, std::string_view>>(
        {{LocalPrintOutcome::printed, "printed"},
         {LocalPrintOutcome::duplicate, "duplicate"},
         {LocalPrintOutcome::unprintable, "unprintable"},
         {LocalPrintOutcome::noPrinter, "noPrinter"},
         {LocalPrintOutcome::printerError, "printerError"}});
};

struct LocalPrintResult {
    LocalPrintOutcome outcome = LocalPrintOutcome::printed;
    std::optional<QString> message;
    // The job is on paper: printed now, or a duplicate of a print on record. A duplicate of a run
    // that is still printing is not, since that run may yet fail.
    bool printConfirmed = false;

    static LocalPrintResult printed() { return {LocalPrintOutcome::printed, std::nullopt, true}; }
    static LocalPrintResult duplicate(bool printConfirmed) {
        return {LocalPrintOutcome::duplicate, std::nullopt, printConfirmed};
    }
    static LocalPrintResult refused(LocalPrintOutcome outcome, QString message) {
        return {outcome, std::move(message), false};
    }

    bool operator==(const LocalPrintResult&) const = default;
};

} // namespace vostrel
