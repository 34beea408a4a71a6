#include "services/lifecycle/update_helper_inputs.h"

#include "data/api/dtos/app_release_dto.h"

#include <stdexcept>

namespace vostrel {

void checkUpdateHelperInputs(const UpdateHelperInputs& inputs) {
    if (!isSha256Hex(inputs.sha256)) {
        throw std::invalid_argument("sha256: must be 64 lowercase hex characters");
    }
    if (inputs.waitForPid <= 0) {
        throw std::invalid_argument("waitForPid: must be a process id");
    }
}

} // namespace vostrel
