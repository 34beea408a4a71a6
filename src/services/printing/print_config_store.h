#pragma once

#include "data/api/dtos/override_choice.h"
#include "models/print_routing_config.h"
#include "shared/clock.h"
#include "shared/life_token.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vostrel {

class ApiClient;
class ConfigStorage;
class ReloadFlight;

// The venue's print routing as this agent knows it: loaded from the backend, kept as a local copy
// so a restarted agent routes before the backend answers, refreshed when the backend announces a
// newer version, and changed by per-device override saves. Whenever the held configuration
// changes (or is forgotten), changed() is emitted.
//
// Used on the event loop only. At most one reload runs at a time; concurrent callers share it.
class PrintConfigStore : public QObject {
    Q_OBJECT

public:
    // Reads the local copy; none when there is none or it does not decode.
    using LoadCopy = std::function<QCoro::Task<std::optional<nlohmann::ordered_json>>()>;
    // Writes the local copy; none removes it.
    using SaveCopy = std::function<QCoro::Task<>(std::optional<nlohmann::ordered_json>)>;

    // How long a backend without central routing is left alone before it is asked again.
    static constexpr std::chrono::minutes kUnsupportedRetry{30};
    // How long a failed reload holds back the next refresh.
    static constexpr std::chrono::seconds kFailureBackoff{30};

    PrintConfigStore(LoadCopy loadCopy, SaveCopy saveCopy,
                     std::shared_ptr<Clock> clock = SystemClock::shared(), QObject* parent = nullptr);
    // Keeps the local copy in storage's print routing setting.
    explicit PrintConfigStore(std::shared_ptr<ConfigStorage> storage,
                              std::shared_ptr<Clock> clock = SystemClock::shared(),
                              QObject* parent = nullptr);
    ~PrintConfigStore() override;

    const std::optional<PrintRoutingConfig>& config() const { return _config; }
    std::optional<qint64> serverVersion() const { return _serverVersion; }
    std::optional<QDateTime> unsupportedAt() const { return _unsupportedAt; }
    std::optional<QDateTime> loadedAt() const { return _loadedAt; }
    std::optional<QDateTime> failedAt() const { return _failedAt; }
    bool isReloading() const { return _inFlight != nullptr; }
    bool cacheLoaded() const { return _cacheLoaded; }
    // The areas the backend assigned to this agent while routing is on; empty otherwise.
    QStringList assignedAreaIds() const;

    // Reads the local copy once per store, and holds it when nothing newer is held yet.
    QCoro::Task<> loadCache();
    // A version the backend announced (with a job or a heartbeat). It also says the backend has
    // central routing, so a refresh no longer waits out an earlier "not on this server".
    void noteServerVersion(std::optional<qint64> version);
    // Reloads when the held configuration is older than the announced one, or when nothing was
    // ever loaded; never sooner than the back-offs allow. True when a configuration was loaded.
    // Only AuthRevokedException passes to the caller.
    QCoro::Task<bool> refreshIfStale(ApiClient& api);
    // Starts a reload or joins the one in flight. True when a configuration was loaded; only
    // AuthRevokedException passes to the caller.
    QCoro::Task<bool> reload(ApiClient& api);
    // Holds config as loaded from the backend now, and keeps it as the local copy.
    QCoro::Task<> apply(PrintRoutingConfig config);
    // Saves this device's overrides and holds the configuration the backend answers with. Every
    // failure passes to the caller; an answer that is not a configuration is one, and the held
    // configuration stays.
    QCoro::Task<PrintRoutingConfig> saveOverrides(ApiClient& api, QString pin, QList<OverrideChoice> choices);
    // Forgets everything learnt from the backend (the agent was unpaired). A reload still on its
    // way when this is called is not applied.
    void reset();

    // Whether a first load from the backend is wanted: never after one succeeded, and only every
    // kUnsupportedRetry while the backend says it has no central routing.
    bool isDueFirstLoad() const;

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<bool> _reloadOnce(ApiClient& api);
    QCoro::Task<> _saveCopy(std::optional<nlohmann::ordered_json> json);
    bool _isWithin(const std::optional<QDateTime>& since, std::chrono::milliseconds period) const;

    LoadCopy _loadCopy;
    SaveCopy _saveCopyTo;
    std::shared_ptr<Clock> _clock;

    std::optional<PrintRoutingConfig> _config;
    std::optional<qint64> _serverVersion;
    std::optional<QDateTime> _unsupportedAt;
    std::optional<QDateTime> _loadedAt;
    std::optional<QDateTime> _failedAt;
    std::shared_ptr<ReloadFlight> _inFlight;
    bool _cacheLoaded = false;
    // Raised by reset(), so that what was asked before it is not applied after it.
    quint64 _generation = 0;
    LifeToken _life;
};

} // namespace vostrel
