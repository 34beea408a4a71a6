#include "platform/private_directory.h"

namespace vostrel::platform {

bool ensurePrivateDirectory(const std::filesystem::path& path, std::string* why) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) {
        *why = error.message();
        return false;
    }
    if (!std::filesystem::is_directory(path, error)) {
        *why = "it is not a folder";
        return false;
    }
    return true;
}

} // namespace vostrel::platform
