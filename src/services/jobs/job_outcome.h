#pragma once

#include <QtCore/QString>

#include <optional>

namespace vostrel {

// What the job processor made of one claimed job, as the agent loop settles it: success (no
// message), failure (a message, already reported to the backend), or put aside (nothing was
// reported, and the loop must not report anything either).
struct JobOutcome {
    std::optional<QString> errorMessage;
    bool putAside = false;

    static JobOutcome success() { return {}; }
    static JobOutcome failure(QString message) { return {std::move(message), false}; }
    static JobOutcome setAside() { return {std::nullopt, true}; }
};

} // namespace vostrel
