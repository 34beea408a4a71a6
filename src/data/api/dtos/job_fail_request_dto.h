#pragma once

#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

// The body of a job failure report.
struct JobFailRequestDto {
    QString errorMessage;
    std::optional<QString> claimToken;
    std::optional<QString> failureCode;
    bool uncertain = false;
    std::optional<QString> printerId;

    nlohmann::ordered_json toJson() const;
};

} // namespace vostrel
