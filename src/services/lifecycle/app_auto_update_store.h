#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace vostrel {

class ConfigStorage;

// What the unattended updater remembers about one build across restarts.
struct AppAutoUpdateAttempt {
    std::optional<int> build;
    int installAttempts = 0;
    int downloadFailures = 0;
    std::optional<QDateTime> startedAt;
    std::optional<QString> lastError;

    // Anything unreadable reads as the empty record.
    static AppAutoUpdateAttempt fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;

    // This record when it is about build, else a fresh one for build.
    AppAutoUpdateAttempt forBuild(int build) const;
};

// The attempt record in the settings, as JSON text.
class AppAutoUpdateStore {
public:
    explicit AppAutoUpdateStore(std::shared_ptr<ConfigStorage> storage);
    virtual ~AppAutoUpdateStore() = default;

    virtual QCoro::Task<AppAutoUpdateAttempt> read();
    virtual QCoro::Task<> write(AppAutoUpdateAttempt attempt);
    virtual QCoro::Task<> clear();

private:
    std::shared_ptr<ConfigStorage> _storage;
};

} // namespace vostrel
