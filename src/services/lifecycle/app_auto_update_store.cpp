#include "services/lifecycle/app_auto_update_store.h"

#include "config/config_storage.h"
#include "config/settings.h"
#include "shared/json_fields.h"

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

} // namespace

AppAutoUpdateAttempt AppAutoUpdateAttempt::fromJson(const Json& json) {
    AppAutoUpdateAttempt attempt;
    if (!json.is_object()) {
        return attempt;
    }
    attempt.build = jsonfield::optionalInteger(json, "build");
    attempt.installAttempts = jsonfield::integer(json, "install_attempts", 0);
    attempt.downloadFailures = jsonfield::integer(json, "download_failures", 0);
    attempt.startedAt = jsonfield::dateTime(json, "started_at");
    attempt.lastError = jsonfield::optionalText(json, "last_error");
    return attempt;
}

Json AppAutoUpdateAttempt::toJson() const {
    Json json = Json::object();
    json["build"] = build ? Json(*build) : Json(nullptr);
    json["install_attempts"] = installAttempts;
    json["download_failures"] = downloadFailures;
    if (startedAt) {
        json["started_at"] = startedAt->toUTC().toString(Qt::ISODateWithMs).toStdString();
    }
    if (lastError) {
        json["last_error"] = lastError->toStdString();
    }
    return json;
}

AppAutoUpdateAttempt AppAutoUpdateAttempt::forBuild(int wanted) const {
    if (build == wanted) {
        return *this;
    }
    AppAutoUpdateAttempt fresh;
    fresh.build = wanted;
    return fresh;
}

AppAutoUpdateStore::AppAutoUpdateStore(std::shared_ptr<ConfigStorage> storage)
    : _storage(std::move(storage)) {
}

QCoro::Task<AppAutoUpdateAttempt> AppAutoUpdateStore::read() {
    auto loading = _storage->load(settings::appAutoUpdateAttempt);
    const std::optional<QString> text = co_await loading;
    if (!text || text->trimmed().isEmpty()) {
        co_return AppAutoUpdateAttempt{};
    }
    const std::string utf8 = text->toStdString();
    co_return AppAutoUpdateAttempt::fromJson(Json::parse(utf8, nullptr, false));
}

QCoro::Task<> AppAutoUpdateStore::write(AppAutoUpdateAttempt attempt) {
    auto saving =
        _storage->save(settings::appAutoUpdateAttempt, QString::fromStdString(attempt.toJson().dump()));
    co_await saving;
}

QCoro::Task<> AppAutoUpdateStore::clear() {
    auto saving = _storage->save(settings::appAutoUpdateAttempt, std::nullopt);
    co_await saving;
}

} // namespace vostrel
