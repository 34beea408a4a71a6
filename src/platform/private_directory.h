// Free of Qt so that the Windows implementation compiles with the plain Windows toolchain.
#pragma once

#include <filesystem>
#include <string>

namespace vostrel::platform {

// Makes path a folder that only the current user can write, creating it when missing. On Linux
// it must be a real folder (not a link) owned by this user, and is set to mode 0700; anything else
// is refused with a reason, since another user could have made it first and planted files in it.
// On Windows the folder lives in the per-user temporary folder, which is private already.
bool ensurePrivateDirectory(const std::filesystem::path& path, std::string* why);

} // namespace vostrel::platform
