#pragma once

#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

// One per-device routing choice sent with savePrintOverrides; no printer clears the override.
struct OverrideChoice {
    QString serviceAreaId;
    QString role;
    std::optional<QString> printerId;

    nlohmann::ordered_json toJson() const;
};

} // namespace vostrel
