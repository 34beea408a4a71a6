/*
 * Builds print jobs from the backend's claim answers and decides their routing role and whether
 * they kick the drawer. fromClaimJson reads every field leniently except the uuid, which it
 * requires; the role comes from printRoleForJob, the lease from leaseSecondsOf and the target from
 * VenuePrinterSpec::fromJson. withClaim moves the claim of one job onto another, keeping
 * everything else.
 */
#include "models/print_job.h"

#include "models/lease_seconds.h"
#include "models/wire_json.h"
#include "shared/json_fields.h"
#include "shared/transport_errors.h"

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

std::optional<QString> stringMember(const Json& object, const char* key) {
    return jsonfield::optionalText(object, key);
}

std::optional<qint64> numberMember(const Json& object, const char* key) {
    const auto it = object.find(key);
    // A value that is not a number gives none through truncatedNumber.
    return it == object.end() ? std::nullopt : wirejson::truncatedNumber(*it);
}

bool isTrue(const Json& object, const char* key) {
    const auto it = object.find(key);
    // Only a JSON boolean true counts; any other value, or a missing key, is false.
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

PrintRole printRoleForJob(const std::optional<QString>& document, const std::optional<QString>& printRole) {
    if (printRole) {
        const QByteArray wire = printRole->toUtf8();
        // A known named role wins; an unrecognised name falls through to the document.
        if (const auto role =
                tryFromWire<PrintRole>(std::string_view(wire.constData(), size_t(wire.size())))) {
            return *role;
        }
    }
    if (document) {
        const QByteArray wire = document->toUtf8();
        const auto kind = tryFromWire<PrintDocument>(std::string_view(wire.constData(), size_t(wire.size())));
        // Only a table_qr document changes the role; every other document, known or not, routes as
        // a receipt.
        if (kind == PrintDocument::tableQr) {
            return PrintRole::tableQr;
        }
    }
    return PrintRole::receipt;
}

PrintJob PrintJob::fromClaimJson(const Json& json, const QDateTime& now) {
    if (!json.is_object()) {
        throw MalformedDataError(QStringLiteral("A claimed job is not a JSON object"));
    }
    const auto uuid = stringMember(json, "uuid");
    if (!uuid) {
        throw MalformedDataError(QStringLiteral("A claimed job has no uuid"));
    }
    PrintJob job;
    job.uuid = *uuid;
    // Without its own idempotency key the job uses its uuid as the key.
    job.idempotencyKey = stringMember(json, "idempotency_key").value_or(*uuid);
    job.serviceAreaId = wirejson::anyText(json, "service_area_id");
    job.kind = jsonfield::enumeration<PrintJobKind>(json, "type");
    if (const auto it = json.find("payload"); it != json.end() && it->is_object()) {
        // A payload that is not an object leaves the default empty object, so the payload lookups
        // below always read from an object.
        job.payload = *it;
    }
    // open_drawer may sit on the job or inside its payload, and either being true is enough.
    job.openDrawer = isTrue(json, "open_drawer") || isTrue(job.payload, "open_drawer");
    job.displayLabel = stringMember(job.payload, "display_label");
    job.venueTimezone = stringMember(json, "venue_timezone");
    if (const auto offset = numberMember(json, "venue_timezone_offset_minutes")) {
        job.venueTimezoneOffsetMinutes = int(*offset);
    }
    const auto document = stringMember(json, "document");
    // The role is chosen from the raw document text, so an unknown document still yields the
    // receipt role.
    job.printRole = printRoleForJob(document, stringMember(json, "print_role"));
    if (document) {
        const QByteArray wire = document->toUtf8();
        // An unknown document name leaves document as none rather than taking the receipt
        // fallback.
        job.document = tryFromWire<PrintDocument>(std::string_view(wire.constData(), size_t(wire.size())));
    }
    job.claimToken = wirejson::trimmedText(json, "claim_token");
    // Passing now lets a lease given only as lease_until be measured against the caller's clock.
    job.leaseSeconds = leaseSecondsOf(json, now);
    if (const auto it = json.find("target"); it != json.end() && it->is_object()) {
        job.target = VenuePrinterSpec::fromJson(*it);
    }
    job.routeSource = wirejson::trimmedText(json, "route_source");
    job.printConfigVersion = numberMember(json, "print_config_version");
    return job;
}

PrintJob PrintJob::fromClaimJson(const Json& json) {
    return fromClaimJson(json, QDateTime::currentDateTimeUtc());
}

bool PrintJob::isPrintable() const {
    // A type that maps to unknown is never printable.
    return kind == PrintJobKind::print || kind == PrintJobKind::cashier || kind == PrintJobKind::operational;
}

bool PrintJob::kicksDrawer() const {
    // The check against table QR also passes when document is none, so a receipt-role job with no
    // document kicks the drawer when it asks to.
    return openDrawer && printRole == PrintRole::receipt && document != PrintDocument::tableQr;
}

PrintJob PrintJob::withClaim(const PrintJob& claimed) const {
    PrintJob copy = *this;
    copy.uuid = claimed.uuid;
    copy.claimToken = claimed.claimToken;
    // The payload, role, document, target and idempotency key all stay as this job had them.
    copy.leaseSeconds = claimed.leaseSeconds;
    copy.printConfigVersion = claimed.printConfigVersion;
    return copy;
}

} // namespace vostrel
