#pragma once

#include "shared/logger.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <nlohmann/json.hpp>

namespace vostrel {

enum class DiagnosticLineLevel { debug, info, warning, error };

// "debug", "info", "warning", "error".
QString diagnosticLineLevelWire(DiagnosticLineLevel level);
// An unknown or missing wire string reads as the first level, like every enumeration of ours.
DiagnosticLineLevel diagnosticLineLevelFromWire(const QString& wire);
DiagnosticLineLevel diagnosticLineLevelFor(LogLevel level);

// One formatted, redacted log line as the backend receives it.
struct DiagnosticLineDto {
    QDateTime at;
    DiagnosticLineLevel level = DiagnosticLineLevel::info;
    QString text;

    // {"at": UTC ISO-8601 with milliseconds, "level", "text"}, in that order.
    nlohmann::ordered_json toJson() const;
    static DiagnosticLineDto fromJson(const nlohmann::ordered_json& json);

    friend bool operator==(const DiagnosticLineDto&, const DiagnosticLineDto&) = default;
};

} // namespace vostrel
