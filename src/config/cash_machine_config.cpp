#include "config/cash_machine_config.h"

#include "config/config_decode_exception.h"
#include "shared/json_fields.h"

namespace vostrel {

namespace jf = jsonfield;

CashMachineConfig::CashMachineConfig(Fields fields)
    : _fields(std::move(fields)) {
}

CashMachineConfig CashMachineConfig::fromJson(const nlohmann::ordered_json& json, QString password) {
    if (!json.is_object()) {
        throw ConfigDecodeException(QStringLiteral("cash machine config is not a JSON object"));
    }
    return CashMachineConfig(Fields{
        .host = jf::text(json, "host"),
        .port = jf::integer(json, "port", 443),
        .username = jf::text(json, "username"),
        .password = std::move(password),
        .deviceName = jf::text(json, "device_name"),
        .smallestDispensableFaceValue = jf::optionalInteger(json, "smallest_dispensable_face_value"),
        .certificateSha256 = jf::text(json, "certificate_sha256"),
    });
}

nlohmann::ordered_json CashMachineConfig::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["host"] = jf::fromText(_fields.host);
    json["port"] = _fields.port;
    json["username"] = jf::fromText(_fields.username);
    json["device_name"] = jf::fromText(_fields.deviceName);
    if (_fields.smallestDispensableFaceValue.has_value()) {
        json["smallest_dispensable_face_value"] = *_fields.smallestDispensableFaceValue;
    }
    if (!_fields.certificateSha256.isEmpty()) {
        json["certificate_sha256"] = jf::fromText(_fields.certificateSha256);
    }
    return json;
}

bool CashMachineConfig::isUsable() const {
    return !_fields.host.isEmpty() && !_fields.username.isEmpty() && _fields.port > 0;
}

bool CashMachineConfig::hasPassword() const {
    return !_fields.password.isEmpty();
}

} // namespace vostrel
