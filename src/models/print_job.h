#pragma once

#include "models/venue_printer_spec.h"
#include "shared/printer_enums.h"
#include "shared/wire_enum.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

enum class PrintJobKind { print, cashier, operational, unknown };
enum class PrintDocument { receipt, tableQr, registerRecap, itemRecap, test };

template <>
struct EnumWire<PrintJobKind> {
    static constexpr PrintJobKind fallback = PrintJobKind::unknown;
    static constexpr auto values =
        std::to_array<std::pair<PrintJobKind, std::string_view>>({{PrintJobKind::print, "print"},
                                                                  {PrintJobKind::cashier, "cashier"},
                                                                  {PrintJobKind::operational, "operational"},
                                                                  {PrintJobKind::unknown, "unknown"}});
};

// A document kind has no default: an unknown one is none (use tryFromWire).
template <>
struct EnumWire<PrintDocument> {
    static constexpr PrintDocument fallback = PrintDocument::receipt;
    static constexpr auto values = std::to_array<std::pair<PrintDocument, std::string_view>>(
        {{PrintDocument::receipt, "receipt"},
         {PrintDocument::tableQr, "table_qr"},
         {PrintDocument::registerRecap, "register_recap"},
         {PrintDocument::itemRecap, "item_recap"},
         {PrintDocument::test, "test"}});
};

// The role routing uses for a job: the named role when it is a known one, else table QR for a
// table-QR document, else receipt.
PrintRole printRoleForJob(const std::optional<QString>& document, const std::optional<QString>& printRole);

// One print job, whatever its source: claimed from the backend or handed to the local intake.
struct PrintJob {
    QString uuid;
    QString idempotencyKey;
    QString serviceAreaId;
    PrintJobKind kind = PrintJobKind::unknown;
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    bool openDrawer = false;
    std::optional<QString> displayLabel;
    std::optional<qint64> orderId;
    std::optional<QString> venueTimezone;
    std::optional<int> venueTimezoneOffsetMinutes;
    PrintRole printRole = PrintRole::receipt;
    std::optional<PrintDocument> document;
    std::optional<QString> claimToken;
    std::optional<int> leaseSeconds;
    std::optional<VenuePrinterSpec> target;
    std::optional<QString> routeSource;
    std::optional<qint64> printConfigVersion;

    // The job of a claim answer. A missing or non-text "uuid" throws MalformedDataError: without
    // it the job can be neither printed once nor reported. now is this PC's clock, for leases
    // given only as an end time.
    static PrintJob fromClaimJson(const nlohmann::ordered_json& json, const QDateTime& now);
    static PrintJob fromClaimJson(const nlohmann::ordered_json& json);

    bool isPrintable() const;
    // Whether the cash drawer opens once this job has printed: asked for, on a receipt by the job's
    // own role and document. The routed role cannot tell: with cashier stations off every job
    // routes as a receipt, a table-QR slip too.
    bool kicksDrawer() const;
    // This job under the claim of claimed: its uuid, token, lease and configuration version.
    PrintJob withClaim(const PrintJob& claimed) const;

    bool operator==(const PrintJob&) const = default;
};

} // namespace vostrel
