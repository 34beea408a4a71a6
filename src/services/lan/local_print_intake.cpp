#include "services/lan/local_print_intake.h"

#include "models/wire_json.h"

#include <QtCore/QStringList>

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

std::optional<QString> textMember(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        throw LocalJobFieldException(QString::fromLatin1(key));
    }
    return QString::fromStdString(value->get<std::string>());
}

QString trimmedKey(const Json& body) {
    return textMember(body, "idempotency_key").value_or(QString()).trimmed();
}

QString trimmedArea(const Json& body) {
    return wirejson::anyText(body, "service_area_id").trimmed();
}

bool hasPayloadObject(const Json& body) {
    const Json* payload = member(body, "payload");
    return payload != nullptr && payload->is_object();
}

bool isTrue(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::optional<qint64> orderIdOf(const Json& body, const Json& payload) {
    if (const Json* top = member(body, "order_id")) {
        if (!top->is_number()) {
            throw LocalJobFieldException(QStringLiteral("order_id"));
        }
        return wirejson::truncatedNumber(*top);
    }
    const Json* inPayload = member(payload, "order_id");
    return inPayload == nullptr ? std::nullopt : wirejson::truncatedNumber(*inPayload);
}

QString orNull(const QString& text, bool present) {
    return present ? text : QStringLiteral("null");
}

} // namespace

LocalJobFieldException::LocalJobFieldException(QString field)
    : AgentException(QStringLiteral("The member ") + field +
                     QStringLiteral(" of the print job has the wrong type"))
    , _field(std::move(field)) {
}

std::optional<PrintJob> LocalPrintIntake::parse(const Json& body) {
    const QString key = trimmedKey(body);
    const QString area = trimmedArea(body);
    if (key.isEmpty() || area.isEmpty() || !hasPayloadObject(body)) {
        return std::nullopt;
    }
    PrintJob job;
    job.idempotencyKey = key;
    job.serviceAreaId = area;
    const QString uuid = textMember(body, "uuid").value_or(QString()).trimmed();
    job.uuid = uuid.isEmpty() ? key : uuid;
    job.payload = body.at("payload");
    const std::optional<QString> kind = textMember(body, "kind");
    job.kind = kind ? fromWire<PrintJobKind>(*kind) : PrintJobKind::print;
    job.openDrawer = isTrue(body, "open_drawer") || isTrue(job.payload, "open_drawer");
    job.displayLabel = textMember(body, "display_label");
    job.orderId = orderIdOf(body, job.payload);
    const std::optional<QString> document = textMember(body, "document");
    job.printRole = printRoleForJob(document, textMember(body, "print_role"));
    if (document) {
        const QByteArray wire = document->toUtf8();
        job.document = tryFromWire<PrintDocument>(std::string_view(wire.constData(), size_t(wire.size())));
    }
    return job;
}

QString LocalPrintIntake::describeRejected(const Json& body) {
    const Json* key = member(body, "idempotency_key");
    const Json* area = member(body, "service_area_id");
    const Json* label = member(body, "display_label");
    const QString keyText = key != nullptr ? wirejson::anyText(*key) : QString();
    const QString areaText = area != nullptr ? wirejson::anyText(*area) : QString();
    QStringList missing;
    if (keyText.trimmed().isEmpty() || !(key != nullptr && key->is_string())) {
        missing.append(QStringLiteral("idempotency_key"));
    }
    if (areaText.trimmed().isEmpty()) {
        missing.append(QStringLiteral("service_area_id"));
    }
    if (!hasPayloadObject(body)) {
        missing.append(QStringLiteral("payload"));
    }
    return QStringLiteral("key=") + orNull(keyText, key != nullptr) + QStringLiteral(" area=") +
           orNull(areaText, area != nullptr) + QStringLiteral(" label=") +
           orNull(label != nullptr ? wirejson::anyText(*label) : QString(), label != nullptr) +
           QStringLiteral(" missing=") + missing.join(QLatin1Char(','));
}

} // namespace vostrel
