#include "platform/private_directory.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel::platform {

bool ensurePrivateDirectory(const std::filesystem::path& path, std::string* why) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        *why = std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *why = "it is not a folder";
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        *why = "it belongs to another user";
        return false;
    }
    if ((info.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace vostrel::platform
