#include "data/api/dtos/job_fail_request_dto.h"

#include "models/wire_json.h"

namespace vostrel {

nlohmann::ordered_json JobFailRequestDto::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["error_message"] = errorMessage.toStdString();
    if (claimToken) {
        json["claim_token"] = claimToken->toStdString();
    }
    if (failureCode) {
        json["failure_code"] = failureCode->toStdString();
    }
    // Only a doubtful print says so; the backend reads a missing member as certain.
    if (uncertain) {
        json["uncertain"] = true;
    }
    if (printerId) {
        json["printer_id"] = wirejson::idValue(*printerId);
    }
    return json;
}

} // namespace vostrel
