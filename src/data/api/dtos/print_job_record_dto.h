#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

// One job of the venue's recent history, as the print monitor lists it.
struct PrintJobRecordDto {
    QString type;
    QString status;
    bool printedOffline = false;
    std::optional<QString> orderNumber;
    std::optional<QString> label;
    std::optional<QString> serviceAreaName;
    int attempts = 0;
    std::optional<QString> errorMessage;
    std::optional<QDateTime> queuedAt; // local time
    std::optional<QDateTime> printedAt;
    std::optional<QDateTime> failedAt;

    // Throws MalformedDataError when the record is no object or "uuid" is present but not text.
    static PrintJobRecordDto fromJson(const nlohmann::ordered_json& json);

    bool isPrinted() const { return status == QLatin1String("printed"); }
    bool isFailed() const { return status == QLatin1String("failed"); }
    bool isWaiting() const {
        return status == QLatin1String("pending") || status == QLatin1String("claimed");
    }
    QString title() const;
    std::optional<QString> subtitle() const;

    bool operator==(const PrintJobRecordDto&) const = default;
};

} // namespace vostrel
