#pragma once

#include "models/device_printer.h"
#include "shared/wire_enum.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

// The platform whose releases this build installs.
AgentPlatform thisAgentPlatform();

// A published build of the agent, as the release lookup and the heartbeat's update plan give it.
struct AppReleaseDto {
    QString version;
    int build = 0;
    QString downloadUrl;
    // Lower-cased as read.
    QString sha256;
    AgentPlatform platform = AgentPlatform::unknown;
    std::optional<QString> notes;
    // The declared size of the download; none when absent or not a positive number.
    std::optional<qint64> sizeBytes;

    static AppReleaseDto fromJson(const nlohmann::ordered_json& json);

    // A version, a build above 0, a download address and a 64-character lowercase hex checksum.
    bool isUsable() const;
    // The version, "+" and the build, for example 1.4.0+57.
    QString label() const;
};

// True when text is 64 lowercase hexadecimal characters.
bool isSha256Hex(const QString& text);

// Whether a release label may become part of a file name: digits, letters, ".", "+" and "-" only,
// and not a name of its own ("." or ".."). The label comes from the server: a "/" in it would
// reach outside the download folder.
bool isSafeReleaseLabel(const QString& label);

enum class AppUpdateMode { notify, autoInstall };

VOSTREL_ENUM_WIRE(AppUpdateMode, notify, {AppUpdateMode::notify, "notify"},
                  {AppUpdateMode::autoInstall, "auto"})

// The "app_update" object of a heartbeat answer.
struct AppUpdatePlanDto {
    AppReleaseDto release;
    AppUpdateMode mode = AppUpdateMode::notify;
    std::optional<QDateTime> installBefore;

    // None unless the release is usable and its label is safe to use in a file name.
    static std::optional<AppUpdatePlanDto> fromJson(const nlohmann::ordered_json& json);

    // Mode "auto", and no deadline or one still ahead of at.
    bool permitsInstallAt(const QDateTime& at) const;
};

} // namespace vostrel
