#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

// A print this PC made without the backend handing out the job, kept until the backend's print
// monitor has been told about it.
struct OfflinePrintRecord {
    QString idempotencyKey;
    QString serviceAreaId;
    // Local time.
    QDateTime printedAt;
    std::optional<qint64> orderId;
    std::optional<QString> label;

    // The record as one element of the offline print report: "idempotency_key",
    // "service_area_id" (a number when all digits), "order_id" when present, "label" when present
    // and not empty, "printed_at" as UTC ISO-8601.
    nlohmann::ordered_json toJson() const;

    friend bool operator==(const OfflinePrintRecord&, const OfflinePrintRecord&) = default;
};

} // namespace vostrel
