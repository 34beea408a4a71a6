#include "data/api/dtos/app_release_dto.h"

#include "shared/json_fields.h"

#include <cmath>
#include <limits>

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

// An integer, a number (truncated) or a text holding an integer; 0 otherwise.
int buildNumber(const Json& value) {
    if (value.is_number_integer() || value.is_number_unsigned() || value.is_number_float()) {
        return jsonfield::toInt(value).value_or(0);
    }
    if (value.is_string()) {
        bool ok = false;
        const int parsed = QString::fromStdString(value.get<std::string>()).trimmed().toInt(&ok);
        return ok ? parsed : 0;
    }
    return 0;
}

std::optional<qint64> positiveSize(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) {
        return std::nullopt;
    }
    const double value = it->get<double>();
    if (!std::isfinite(value) || value <= 0 || value > double(std::numeric_limits<qint64>::max() / 2)) {
        return std::nullopt;
    }
    return qint64(value);
}

} // namespace

AgentPlatform thisAgentPlatform() {
#ifdef Q_OS_WIN
    return AgentPlatform::windows;
#else
    return AgentPlatform::linuxDesktop;
#endif
}

AppReleaseDto AppReleaseDto::fromJson(const Json& json) {
    AppReleaseDto release;
    if (!json.is_object()) {
        return release;
    }
    release.version = jsonfield::text(json, "version");
    if (const auto it = json.find("build_number"); it != json.end()) {
        release.build = buildNumber(*it);
    }
    release.downloadUrl =
        jsonfield::optionalText(json, "download_url").value_or(jsonfield::text(json, "apk_url"));
    release.sha256 = jsonfield::text(json, "sha256").toLower();
    release.platform = jsonfield::enumeration<AgentPlatform>(json, "platform");
    release.notes = jsonfield::optionalText(json, "notes");
    release.sizeBytes = positiveSize(json, "size_bytes");
    if (!release.sizeBytes) {
        release.sizeBytes = positiveSize(json, "apk_size_bytes");
    }
    return release;
}

bool isSha256Hex(const QString& text) {
    if (text.size() != 64) {
        return false;
    }
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) {
            return false;
        }
    }
    return true;
}

bool AppReleaseDto::isUsable() const {
    return !version.isEmpty() && build > 0 && !downloadUrl.isEmpty() && isSha256Hex(sha256);
}

QString AppReleaseDto::label() const {
    return version + u'+' + QString::number(build);
}

bool isSafeReleaseLabel(const QString& label) {
    if (label.isEmpty() || label == u"." || label == u"..") {
        return false;
    }
    for (const QChar c : label) {
        const bool plain = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (!plain && c != u'.' && c != u'+' && c != u'-') {
            return false;
        }
    }
    return true;
}

std::optional<AppUpdatePlanDto> AppUpdatePlanDto::fromJson(const Json& json) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto release = json.find("release");
    if (release == json.end() || !release->is_object()) {
        return std::nullopt;
    }
    AppUpdatePlanDto plan;
    plan.release = AppReleaseDto::fromJson(*release);
    if (!plan.release.isUsable() || !isSafeReleaseLabel(plan.release.label())) {
        return std::nullopt;
    }
    plan.mode = jsonfield::enumeration<AppUpdateMode>(json, "mode");
    plan.installBefore = jsonfield::dateTime(json, "install_before");
    return plan;
}

bool AppUpdatePlanDto::permitsInstallAt(const QDateTime& at) const {
    return mode == AppUpdateMode::autoInstall && (!installBefore || at < *installBefore);
}

} // namespace vostrel
