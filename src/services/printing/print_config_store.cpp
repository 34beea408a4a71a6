/*
 * Holds the venue's print routing in memory and keeps it in step with a local copy, the backend
 * and override saves. loadCache seeds the configuration from the stored copy only if nothing else
 * was held meanwhile. refreshIfStale weighs the announced version and the back-off marks, and
 * reload funnels concurrent callers into one ReloadFlight that runs _reloadOnce. Loaded
 * configurations and override answers pass through apply, which stamps the load time, raises the
 * known server version, emits changed() and writes the copy. After each await, a life token and
 * _generation check drop results for a store that was destroyed or reset meanwhile.
 */
#include "services/printing/print_config_store.h"

#include "config/config_storage.h"
#include "config/settings.h"
#include "data/api/api_client.h"
#include "data/api/venue_api.h"
#include "shared/agent_exceptions.h"
#include "shared/logger.h"

#include <qcoro/qcorosignal.h>

#include <exception>

namespace vostrel {

using Json = nlohmann::ordered_json;

// One reload from the backend, shared by every caller that asks while it runs.
class ReloadFlight : public QObject {
    Q_OBJECT

public:
    // Set once _reloadOnce has ended, whether it returned or threw.
    bool done = false;
    bool loaded = false;
    // What _reloadOnce threw, kept so every caller sharing the flight gets the same exception.
    std::exception_ptr error;

    // Each caller that reads the result has the stored exception rethrown to it; without one it
    // gets whether a configuration was loaded.
    bool result() const {
        if (error) {
            std::rethrow_exception(error);
        }
        return loaded;
    }

Q_SIGNALS:
    // Emitted once, after done is set, so callers waiting on it read the final result.
    void landed();
};

namespace {

// A save answer that names none of a configuration's members is not a configuration: reading it
// as one would switch routing off and wipe every printer and route this device knows.
bool isRoutingConfig(const Json& json) {
    // Arrays, strings and null are never configurations.
    if (!json.is_object()) {
        return false;
    }
    // One known member is enough: {"enabled": false} counts as a configuration, {"ok": true} does
    // not.
    for (const char* key : {"version", "enabled", "printers", "routes", "assigned_area_ids", "agents",
                            "areas", "fallback_after_seconds"}) {
        if (json.contains(key)) {
            return true;
        }
    }
    return false;
}

// "-" stands for no version held, so a first load logs "(version - -> 7, ...)".
QString versionText(const std::optional<qint64>& version) {
    return version ? QString::number(*version) : QStringLiteral("-");
}

} // namespace

PrintConfigStore::PrintConfigStore(LoadCopy loadCopy, SaveCopy saveCopy, std::shared_ptr<Clock> clock,
                                   QObject* parent)
    : QObject(parent)
    , _loadCopy(std::move(loadCopy))
    , _saveCopyTo(std::move(saveCopy))
    , _clock(std::move(clock)) {
}

// The lambdas capture the storage pointer, which keeps the storage alive for as long as the store
// holds them.
PrintConfigStore::PrintConfigStore(std::shared_ptr<ConfigStorage> storage, std::shared_ptr<Clock> clock,
                                   QObject* parent)
    : PrintConfigStore([storage] { return storage->load(settings::printRoutingConfig); },
                       [storage](std::optional<Json> json) {
                           return storage->save(settings::printRoutingConfig, std::move(json));
                       },
                       std::move(clock), parent) {
}

PrintConfigStore::~PrintConfigStore() = default;

QStringList PrintConfigStore::assignedAreaIds() const {
    // With routing off, no areas are reported, whatever the configuration lists.
    if (!_config || !_config->enabled) {
        return {};
    }
    return _config->assignedAreaIds;
}

QCoro::Task<> PrintConfigStore::loadCache() {
    // The flag is set before the await, so a second call during the read, or after a failed read,
    // returns at once.
    if (_cacheLoaded) {
        co_return;
    }
    _cacheLoaded = true;
    const LifeToken::Watch alive = _life.watch();
    const quint64 generation = _generation;
    std::optional<Json> stored;
    try {
        QCoro::Task<std::optional<Json>> reading = _loadCopy();
        stored = co_await reading;
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("Could not read the cached print routing"), error);
        co_return;
    }
    // The stored copy only fills an empty slot: if a reload or apply put a configuration in place
    // during the read, or reset() ran, the older copy is dropped.
    if (!alive || !stored || _config || _generation != generation) {
        co_return;
    }
    _config = PrintRoutingConfig::fromJson(*stored);
    Q_EMIT changed();
}

void PrintConfigStore::noteServerVersion(std::optional<qint64> version) {
    // A missing version changes nothing, not even the unsupported mark.
    if (!version) {
        return;
    }
    // The version only rises: with 5 known, an announced 4 leaves it at 5.
    if (!_serverVersion || *_serverVersion < *version) {
        _serverVersion = version;
    }
    // Clearing the mark makes isDueFirstLoad true again at once instead of after
    // kUnsupportedRetry.
    _unsupportedAt.reset();
}

bool PrintConfigStore::_isWithin(const std::optional<QDateTime>& since,
                                 std::chrono::milliseconds period) const {
    if (!since) {
        return false;
    }
    // A clock set back past the mark ends the wait rather than stretching it.
    const qint64 elapsed = since->msecsTo(_clock->now());
    return elapsed >= 0 && elapsed < period.count();
}

bool PrintConfigStore::isDueFirstLoad() const {
    if (_loadedAt) {
        return false;
    }
    return !_isWithin(_unsupportedAt, kUnsupportedRetry);
}

QCoro::Task<bool> PrintConfigStore::refreshIfStale(ApiClient& api) {
    // Behind only when a version was announced; with no configuration held, any announced version
    // counts as newer. Held 3 and announced 5 is behind.
    const bool behind = _serverVersion && (!_config || _config->version < *_serverVersion);
    if (!behind && !isDueFirstLoad()) {
        co_return false;
    }
    // The failure back-off holds back both kinds of reload.
    if (_isWithin(_failedAt, kFailureBackoff)) {
        co_return false;
    }
    QCoro::Task<bool> reloading = reload(api);
    const bool loaded = co_await reloading;
    co_return loaded;
}

QCoro::Task<bool> PrintConfigStore::reload(ApiClient& api) {
    // Taken as a local copy so the flight outlives a reset() that clears the member while this
    // coroutine waits.
    std::shared_ptr<ReloadFlight> flight = _inFlight;
    if (flight) {
        // A finished flight answers at once; otherwise this caller waits for landed and then reads
        // the shared result, which rethrows the same error.
        if (!flight->done) {
            auto landing = qCoro(flight.get(), &ReloadFlight::landed);
            co_await landing;
        }
        co_return flight->result();
    }
    flight = std::make_shared<ReloadFlight>();
    _inFlight = flight;
    const LifeToken::Watch alive = _life.watch();
    try {
        QCoro::Task<bool> once = _reloadOnce(api);
        flight->loaded = co_await once;
    } catch (...) {
        flight->error = std::current_exception();
    }
    flight->done = true;
    // The member is cleared only if it still names this flight; after a reset() another reload may
    // already own it.
    if (alive && _inFlight == flight) {
        _inFlight.reset();
    }
    // The flight object stays alive through the shared pointer each waiting coroutine holds.
    Q_EMIT flight->landed();
    co_return flight->result();
}

QCoro::Task<bool> PrintConfigStore::_reloadOnce(ApiClient& api) {
    const LifeToken::Watch alive = _life.watch();
    const quint64 generation = _generation;
    std::optional<Json> fetched;
    bool unsupported = false;
    try {
        // Unsupported is remembered, a revoked authorisation goes straight to the caller, and any
        // other failure leaves fetched empty and is treated as a failed reload below.
        QCoro::Task<Json> fetching = VenueApi(api).getPrintConfig();
        fetched = co_await fetching;
    } catch (const UnsupportedByServerException&) {
        unsupported = true;
    } catch (const AuthRevokedException&) {
        throw;
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("Print routing reload failed; keeping the copy this device has"), error);
    }
    // A result for a destroyed or reset store is reported as not loaded and not applied.
    if (!alive || _generation != generation) {
        co_return false;
    }
    // Clearing the load and version marks makes isDueFirstLoad wait out kUnsupportedRetry; the
    // held configuration and its copy are removed, and changed() is emitted only if one was held.
    if (unsupported) {
        _unsupportedAt = _clock->now();
        _loadedAt.reset();
        _serverVersion.reset();
        if (!_config) {
            co_return false;
        }
        _config.reset();
        Q_EMIT changed();
        QCoro::Task<> removing = _saveCopy(std::nullopt);
        co_await removing;
        co_return false;
    }
    // The failure mark makes refreshIfStale wait kFailureBackoff; the held configuration stays.
    if (!fetched) {
        _failedAt = _clock->now();
        co_return false;
    }
    _failedAt.reset();
    QCoro::Task<> applying = apply(PrintRoutingConfig::fromJson(*fetched));
    co_await applying;
    co_return true;
}

QCoro::Task<> PrintConfigStore::apply(PrintRoutingConfig config) {
    // Read before it is overwritten, for the log line.
    const std::optional<qint64> previous = _config ? std::optional<qint64>(_config->version) : std::nullopt;
    _config = config;
    _loadedAt = _clock->now();
    _unsupportedAt.reset();
    // Only an already known version is raised, so 4 known and 6 applied gives 6; an unknown one
    // stays unknown.
    if (_serverVersion && *_serverVersion < config.version) {
        _serverVersion = config.version;
    }
    // Logged only when the version changed, which includes the first load.
    if (previous != config.version) {
        logInfo(QStringLiteral("Printer setup updated from the server (version ") + versionText(previous) +
                QStringLiteral(" -> ") + versionText(config.version) + QStringLiteral(", ") +
                (config.enabled ? QStringLiteral("routing on") : QStringLiteral("routing off")) +
                QStringLiteral(")"));
    }
    // Listeners see the new configuration before the copy is written; a failed write is only
    // logged by _saveCopy.
    Q_EMIT changed();
    QCoro::Task<> saving = _saveCopy(config.toJson());
    co_await saving;
}

QCoro::Task<PrintRoutingConfig> PrintConfigStore::saveOverrides(ApiClient& api, QString pin,
                                                                QList<OverrideChoice> choices) {
    const LifeToken::Watch alive = _life.watch();
    const quint64 generation = _generation;
    QCoro::Task<Json> saving = VenueApi(api).savePrintOverrides(std::move(pin), std::move(choices));
    const Json answer = co_await saving;
    // Checked before decoding, so an unreadable answer throws and leaves the held configuration
    // untouched.
    if (!isRoutingConfig(answer)) {
        throw NetworkException(QStringLiteral("savePrintOverrides: unreadable answer"), 200);
    }
    PrintRoutingConfig config = PrintRoutingConfig::fromJson(answer);
    // After a reset() the answer is still returned to the caller but not held.
    if (alive && _generation == generation) {
        QCoro::Task<> applying = apply(config);
        co_await applying;
    }
    co_return config;
}

void PrintConfigStore::reset() {
    // Raised first so that every coroutine holding the old generation drops its result; callers
    // already waiting on the old flight still get its result.
    ++_generation;
    _config.reset();
    _serverVersion.reset();
    _unsupportedAt.reset();
    _loadedAt.reset();
    _failedAt.reset();
    _inFlight.reset();
    Q_EMIT changed();
}

QCoro::Task<> PrintConfigStore::_saveCopy(std::optional<Json> json) {
    // Storage errors are logged and swallowed: the held configuration stands even when its copy
    // could not be written.
    try {
        QCoro::Task<> saving = _saveCopyTo(std::move(json));
        co_await saving;
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("Could not save the print routing copy"), error);
    }
}

} // namespace vostrel

#include "print_config_store.moc"
