#include "data/api/dtos/heartbeat_response_dto.h"

#include "models/wire_json.h"

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

const Json* memberOf(const Json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

} // namespace

HeartbeatResponseDto HeartbeatResponseDto::fromJson(const Json& json) {
    HeartbeatResponseDto answer;

    if (const Json* diagnostics = memberOf(json, "diagnostics"); diagnostics && diagnostics->is_object()) {
        const Json* enabled = memberOf(*diagnostics, "enabled");
        answer.diagnosticsEnabled = enabled != nullptr && enabled->is_boolean() && enabled->get<bool>();
        if (const Json* until = memberOf(*diagnostics, "until")) {
            answer.diagnosticsUntil = wirejson::isoDateTime(*until);
        }
    }

    if (const Json* requests = memberOf(json, "log_requests"); requests && requests->is_array()) {
        for (const Json& request : *requests) {
            const Json* uuid = memberOf(request, "uuid");
            // An empty id would name no request: its upload could only go to a wrong address.
            if (uuid != nullptr && uuid->is_string() && !uuid->get<std::string>().empty()) {
                answer.logRequestIds.append(QString::fromStdString(uuid->get<std::string>()));
            }
        }
    }

    if (const Json* version = memberOf(json, "print_config_version")) {
        answer.printConfigVersion = wirejson::truncatedNumber(*version);
    }

    if (const Json* update = memberOf(json, "app_update"); update && update->is_object()) {
        answer.appUpdate = *update;
    }
    return answer;
}

} // namespace vostrel
