/*
 * Tests PrintConfigStore's lifecycle around the print routing configuration. Covered: loading from
 * the simulated backend, keeping a copy in settings, and deciding in refreshIfStale when to ask
 * again from announced versions, failures and unsupported answers. Also covered: sharing one
 * in-flight reload between callers, propagating revoked credentials, saving PIN-protected
 * overrides, and reset. init() builds temporary storage, a simulated venue with its API client, a
 * ManualClock and the store, so tests move time only through _clock->advance. scriptAnswer()
 * injects one-shot faults for response control. loadVersionOne() puts the store at version 1 and
 * clears the request log, so request counts afterwards cover only the test's own calls.
 */
#include "config/config_storage.h"
#include "data/api/api_client.h"
#include "services/printing/print_config_store.h"
#include "shared/agent_exceptions.h"
#include "simulated_venue_backend.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/memory_secure_store.h"
#include "support/simulated_backend_client.h"
#include "support/temporary_storage.h"
#include "support/test_env.h"

#include <QtCore/QSettings>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace vostrel;
using fakes::SimFault;
using fakes::SimJson;
using fakes::SimulatedVenueBackend;
using Json = nlohmann::ordered_json;

namespace {

const QByteArray kConfigPath = "/api/agent/print_config";
const QByteArray kOverridesPath = "/api/agent/print_config/overrides";
// Settings key of the local copy; storedCopy() reads it directly rather than through the store.
const char kCacheKey[] = "print_routing_config_v1";

// The call's error as "kind: message", or "none".
template <typename T>
QString errorOf(QCoro::Task<T>&& task) {
    // Awaits the task and maps the thrown type to a short string; specific handlers come before
    // std::exception so a matching type is reported by its own kind.
    try {
        test::await(std::move(task));
    } catch (const AuthRevokedException&) {
        return QStringLiteral("auth");
    } catch (const PinRejectedException& e) {
        return QStringLiteral("pin: ") + e.message();
    } catch (const NetworkException& e) {
        return QStringLiteral("network: ") + e.message();
    } catch (const std::exception& e) {
        return QStringLiteral("other: ") + QString::fromUtf8(e.what());
    }
    // Reached only when the task completed without throwing.
    return QStringLiteral("none");
}

} // namespace

class TestPrintConfigStore : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TemporaryStorage> _files;
    std::unique_ptr<test::SimulatedVenue> _venue;
    std::shared_ptr<test::ManualClock> _clock;
    std::unique_ptr<PrintConfigStore> _store;

    // A fresh store on the same settings, as after a restart.
    std::unique_ptr<PrintConfigStore> restartedStore() {
        // Same settings directory and same clock, but new in-memory state, as a process restart
        // would give.
        auto storage = std::make_shared<ConfigStorage>(test::temporarySettings(_files->dir),
                                                       std::make_shared<test::MemorySecureStore>());
        return std::make_unique<PrintConfigStore>(storage, _clock);
    }

    // The local copy as the settings file holds it; none when there is none.
    std::optional<Json> storedCopy() const {
        const QVariant value = test::temporarySettings(_files->dir)->value(QLatin1String(kCacheKey));
        if (!value.isValid()) {
            return std::nullopt;
        }
        // Json::parse throws if the stored text is not valid JSON.
        return Json::parse(value.toString().toStdString());
    }

    void setBackendConfig(qint64 version, bool enabled = true) {
        // Copies the backend's current print_config and changes only version and enabled, so the
        // merge keeps every other field.
        SimJson config = _venue->backend->venue()["print_config"];
        config["version"] = version;
        config["enabled"] = enabled;
        _venue->backend->mergeVenue(SimJson{{"print_config", config}});
    }

    void scriptAnswer(const QByteArray& method, const QByteArray& path, int status,
                      const QByteArray& body = {}) {
        SimFault fault;
        fault.method = method;
        fault.path = path;
        fault.status = status;
        fault.body = body;
        // times = 1 scripts only the next matching request; later ones get the simulated backend's
        // normal answer.
        fault.times = 1;
        _venue->backend->addFault(fault);
    }

    int configRequests() const { return int(_venue->backend->requestsTo(kConfigPath).size()); }

    // The store holding the backend's version 1, loaded from it.
    void loadVersionOne() {
        QVERIFY(test::await(_store->reload(*_venue->api)));
        QCOMPARE(_store->config()->version, 1);
        // Cleared after the load so configRequests() starts from zero in the caller.
        _venue->backend->clearRequestLog();
    }

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void init() {
        _files = std::make_unique<test::TemporaryStorage>();
        QVERIFY(_files->dir.isValid());
        _venue = std::make_unique<test::SimulatedVenue>();
        QVERIFY(_venue->started);
        _clock = std::make_shared<test::ManualClock>();
        _store = std::make_unique<PrintConfigStore>(_files->storage, _clock);
    }

    void cleanup() {
        _store.reset();
        _venue.reset();
        _files.reset();
    }

    void concurrentReloadsShareOneRequest() {
        SimJson config = _venue->backend->venue()["print_config"];
        // Area ids mix a number and a string; the store is expected to expose both as strings, "1"
        // and "bar".
        config["assigned_area_ids"] = SimJson::array({1, "bar"});
        _venue->backend->mergeVenue(SimJson{{"print_config", config}});
        test::LogCapture log;
        QSignalSpy changed(_store.get(), &PrintConfigStore::changed);

        QCoro::Task<bool> first = _store->reload(*_venue->api);
        // Started before the first is awaited, so this call joins the reload already in flight.
        QCoro::Task<bool> second = _store->reload(*_venue->api);
        QVERIFY(_store->isReloading());
        QVERIFY(test::await(std::move(first)));
        QVERIFY(test::await(std::move(second)));

        QCOMPARE(configRequests(), 1);
        QVERIFY(!_store->isReloading());
        // Two callers, one request and one changed signal.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(_store->config()->version, 1);
        // loadedAt is stamped from the injected clock, not the system time.
        QCOMPARE(_store->loadedAt(), _clock->now());
        QCOMPARE(_store->assignedAreaIds(), QStringList({QStringLiteral("1"), QStringLiteral("bar")}));
        QCOMPARE(storedCopy(), _store->config()->toJson());

        // Once it has ended, the next reload asks again; routing off hides the assigned areas.
        setBackendConfig(2, false);
        QVERIFY(test::await(_store->reload(*_venue->api)));
        QCOMPARE(configRequests(), 2);
        QCOMPARE(_store->assignedAreaIds(), QStringList());
        QCOMPARE(storedCopy()->at("version"), 2);
        // With nothing held before the first load, the log shows the old version as "-".
        QCOMPARE(
            log.lines(DiagnosticLineLevel::info),
            QStringList(
                {QStringLiteral("Printer setup updated from the server (version - -> 1, routing on)"),
                 QStringLiteral("Printer setup updated from the server (version 1 -> 2, routing off)")}));
    }

    void restartRoutesWithTheCopyUntilTheBackendAnswers() {
        loadVersionOne();
        const auto restarted = restartedStore();
        QSignalSpy changed(restarted.get(), &PrintConfigStore::changed);
        // Restoring the copy emits changed once, but loadedAt stays empty because nothing came
        // from the backend yet.
        test::await(restarted->loadCache());
        QVERIFY(restarted->cacheLoaded());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(restarted->config(), _store->config());
        QCOMPARE(restarted->loadedAt(), std::nullopt);

        // A copy is not a load: even at the announced version the backend is asked once.
        restarted->noteServerVersion(1);
        // Even at the announced version, a copy-only store asks once; the second call at the same
        // version does not ask.
        QVERIFY(test::await(restarted->refreshIfStale(*_venue->api)));
        QCOMPARE(configRequests(), 1);
        QVERIFY(!test::await(restarted->refreshIfStale(*_venue->api)));
        QCOMPARE(configRequests(), 1);

        // A newer announced version makes it stale; an older one changes nothing.
        setBackendConfig(3);
        restarted->noteServerVersion(3);
        // Announced versions only move upward: 3 then 2 leaves 3.
        restarted->noteServerVersion(2);
        QCOMPARE(restarted->serverVersion(), 3);
        QVERIFY(test::await(restarted->refreshIfStale(*_venue->api)));
        QCOMPARE(restarted->config()->version, 3);
        QCOMPARE(configRequests(), 2);

        // The cache is read once per store and never replaces what is held.
        test::await(restarted->loadCache());
        QCOMPARE(restarted->config()->version, 3);
    }

    void unreadableCopyIsIgnored_data() {
        QTest::addColumn<bool>("throwingReader");
        QTest::addColumn<QString>("warning");
        QTest::newRow("damaged copy")
            << false << QStringLiteral("Failed to decode the print routing cache — ignoring it");
        QTest::newRow("reader fails") << true << QStringLiteral("Could not read the cached print routing");
    }

    void unreadableCopyIsIgnored() {
        QFETCH(bool, throwingReader);
        QFETCH(QString, warning);
        test::temporarySettings(_files->dir)
            ->setValue(QLatin1String(kCacheKey), QStringLiteral("{\"version\": 2,"));
        if (throwingReader) {
            // The "reader fails" row swaps in a store whose reader coroutine throws and whose
            // writer does nothing; the co_return makes each lambda a coroutine of the task type.
            _store = std::make_unique<PrintConfigStore>(
                []() -> QCoro::Task<std::optional<Json>> {
                    throw ConfigStorageException(QStringLiteral("settings unreadable"));
                    co_return std::nullopt;
                },
                [](std::optional<Json>) -> QCoro::Task<> { co_return; }, _clock);
        }
        test::LogCapture log;
        QSignalSpy changed(_store.get(), &PrintConfigStore::changed);
        test::await(_store->loadCache());
        // The cache counts as loaded even though nothing usable was read.
        QVERIFY(_store->cacheLoaded());
        QCOMPARE(_store->config(), std::nullopt);
        QCOMPARE(changed.count(), 0);
        // The error's own line, then the warning.
        const QStringList warnings = log.lines(DiagnosticLineLevel::warning);
        QCOMPARE(warnings.size(), 2);
        QCOMPARE(warnings.last(), warning);
        // With nothing held, refreshIfStale asks the backend and loads.
        QVERIFY(test::await(_store->refreshIfStale(*_venue->api)));
    }

    void backendWithoutRoutingIsAskedAgainAfterHalfAnHour_data() {
        QTest::addColumn<int>("minutesLater");
        QTest::addColumn<bool>("announced");
        QTest::addColumn<bool>("asks");
        QTest::newRow("29 minutes") << 29 << false << false;
        QTest::newRow("31 minutes") << 31 << false << true;
        QTest::newRow("a job announces a version after 1 minute") << 1 << true << true;
    }

    void backendWithoutRoutingIsAskedAgainAfterHalfAnHour() {
        QFETCH(int, minutesLater);
        QFETCH(bool, announced);
        QFETCH(bool, asks);
        loadVersionOne();
        QSignalSpy changed(_store.get(), &PrintConfigStore::changed);
        // A 404 on the next GET tells the store the backend has no print routing.
        scriptAnswer("GET", kConfigPath, 404, R"({"message":"Not Found"})");
        _store->noteServerVersion(2);
        // The store drops its config, announced version and stored copy, stamps unsupportedAt and
        // emits changed once.
        QVERIFY(!test::await(_store->refreshIfStale(*_venue->api)));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(_store->config(), std::nullopt);
        QCOMPARE(_store->serverVersion(), std::nullopt);
        QCOMPARE(_store->unsupportedAt(), _clock->now());
        QCOMPARE(storedCopy(), std::nullopt);

        // Rows: 29 minutes does not ask, 31 minutes asks, and an announced version asks after only
        // 1 minute.
        _clock->advance(std::chrono::minutes(minutesLater));
        if (announced) {
            _store->noteServerVersion(1);
        }
        QCOMPARE(test::await(_store->refreshIfStale(*_venue->api)), asks);
        QCOMPARE(configRequests(), asks ? 2 : 1);
        QCOMPARE(_store->config().has_value(), asks);
    }

    void failedReloadKeepsTheConfigurationAndBacksOff_data() {
        QTest::addColumn<int>("secondsLater");
        QTest::addColumn<bool>("asks");
        QTest::newRow("10 seconds") << 10 << false;
        QTest::newRow("31 seconds") << 31 << true;
    }

    void failedReloadKeepsTheConfigurationAndBacksOff() {
        QFETCH(int, secondsLater);
        QFETCH(bool, asks);
        loadVersionOne();
        // Up to date and loaded: nothing to ask.
        _store->noteServerVersion(1);
        // Loaded and at the announced version: refreshIfStale returns false without a request.
        QVERIFY(!test::await(_store->refreshIfStale(*_venue->api)));
        QCOMPARE(configRequests(), 0);

        setBackendConfig(2);
        _store->noteServerVersion(2);
        // One 500 for the next GET; after that the backend serves version 2.
        scriptAnswer("GET", kConfigPath, 500, "{}");
        test::LogCapture log;
        QSignalSpy changed(_store.get(), &PrintConfigStore::changed);
        QVERIFY(!test::await(_store->refreshIfStale(*_venue->api)));
        QCOMPARE(_store->config()->version, 1);
        // A failure keeps version 1 in memory and on disk, stamps failedAt and emits nothing.
        QCOMPARE(_store->failedAt(), _clock->now());
        QCOMPARE(storedCopy()->at("version"), 1);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(
            log.lines(DiagnosticLineLevel::warning),
            QStringList({QStringLiteral("getPrintConfig failed: 500"),
                         QStringLiteral("Print routing reload failed; keeping the copy this device has")}));

        // Rows: after 10 seconds no request; after 31 seconds the store asks, loads version 2 and
        // clears failedAt.
        _clock->advance(std::chrono::seconds(secondsLater));
        QCOMPARE(test::await(_store->refreshIfStale(*_venue->api)), asks);
        QCOMPARE(configRequests(), asks ? 2 : 1);
        QCOMPARE(_store->config()->version, asks ? 2 : 1);
        QCOMPARE(_store->failedAt().has_value(), !asks);
    }

    void revokedCredentialsReachEveryCaller() {
        loadVersionOne();
        _venue->backend->setCredentialsRevoked(true);
        _store->noteServerVersion(2);
        QCoro::Task<bool> refreshing = _store->refreshIfStale(*_venue->api);
        // Joins the refresh already in flight, so both callers see the same outcome from one
        // request.
        QCoro::Task<bool> joining = _store->reload(*_venue->api);
        QCOMPARE(errorOf(std::move(refreshing)), QStringLiteral("auth"));
        QCOMPARE(errorOf(std::move(joining)), QStringLiteral("auth"));
        QCOMPARE(configRequests(), 1);
        // Revocation leaves the held version 1 and does not set failedAt.
        QCOMPARE(_store->config()->version, 1);
        // Not a failure to back off from: the runtime's revocation path decides what happens next.
        QCOMPARE(_store->failedAt(), std::nullopt);
    }

    void savedOverridesAreHeld() {
        loadVersionOne();
        QSignalSpy changed(_store.get(), &PrintConfigStore::changed);
        // Ids are given as strings; the third choice has no printer.
        const PrintRoutingConfig saved = test::await(_store->saveOverrides(
            *_venue->api, QStringLiteral("1234"),
            {OverrideChoice{QStringLiteral("3"), QStringLiteral("receipt"), QStringLiteral("12")},
             OverrideChoice{QStringLiteral("bar"), QStringLiteral("table_qr"), QStringLiteral("P-x1")},
             OverrideChoice{QStringLiteral("7"), QStringLiteral("receipt"), std::nullopt}}));

        const auto requests = _venue->backend->requestsTo(kOverridesPath);
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(requests.at(0).method, QByteArray("PUT"));
        // The PIN travels in the body; numeric-looking ids are sent as JSON numbers ("3" → 3, "12"
        // → 12), others as strings, and no printer as null.
        QCOMPARE(Json::parse(requests.at(0).body.toStdString()), Json::parse(R"({"pin": "1234", "overrides": [
                     {"service_area_id": 3, "role": "receipt", "printer_id": 12},
                     {"service_area_id": "bar", "role": "table_qr", "printer_id": "P-x1"},
                     {"service_area_id": 7, "role": "receipt", "printer_id": null}]})"));

        // The backend's answer becomes the held config at version 2, is written to the copy and
        // emits changed once.
        QCOMPARE(saved.version, 2);
        QCOMPARE(_store->config(), saved);
        QCOMPARE(changed.count(), 1);
        // The saved override is looked up by this agent's id, area "3" and role "receipt".
        QCOMPARE(saved.overrideOf(_venue->backend->agentId(), QStringLiteral("3"), QStringLiteral("receipt"))
                     ->printerId,
                 QStringLiteral("12"));
        QCOMPARE(storedCopy(), saved.toJson());
    }

    void refusedSaveKeepsTheConfiguration_data() {
        QTest::addColumn<int>("status"); // 0: the simulated backend's own answer
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("error");
        QTest::newRow("wrong PIN") << 0 << QByteArray() << QStringLiteral("9999")
                                   << QStringLiteral("pin: PIN was not accepted");
        QTest::newRow("server error")
            << 500 << QByteArray(R"({"message":"Down for maintenance"})") << QStringLiteral("1234")
            << QStringLiteral("network: savePrintOverrides failed (500): Down for maintenance");
        QTest::newRow("unsupported") << 404 << QByteArray() << QStringLiteral("1234")
                                     << QStringLiteral("other: device overrides are not on this server");
        // A 200 that carries no configuration must not wipe the routing this device holds.
        QTest::newRow("200 not JSON") << 200 << QByteArray("<html>saved</html>") << QStringLiteral("1234")
                                      << QStringLiteral("network: savePrintOverrides: unreadable answer");
        QTest::newRow("200 empty body") << 200 << QByteArray() << QStringLiteral("1234")
                                        << QStringLiteral("network: savePrintOverrides: unreadable answer");
        QTest::newRow("200 JSON list") << 200 << QByteArray("[1]") << QStringLiteral("1234")
                                       << QStringLiteral("network: savePrintOverrides: unreadable answer");
        QTest::newRow("200 empty data") << 200 << QByteArray(R"({"data":{}})") << QStringLiteral("1234")
                                        << QStringLiteral("network: savePrintOverrides: unreadable answer");
        QTest::newRow("200 message only")
            << 200 << QByteArray(R"({"message":"saved"})") << QStringLiteral("1234")
            << QStringLiteral("network: savePrintOverrides: unreadable answer");
    }

    void refusedSaveKeepsTheConfiguration() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, pin);
        QFETCH(QString, error);
        loadVersionOne();
        // Status 0 rows script nothing, so the simulated backend itself rejects PIN "9999".
        if (status != 0) {
            scriptAnswer("PUT", kOverridesPath, status, body);
        }
        QSignalSpy changed(_store.get(), &PrintConfigStore::changed);
        // Each row must throw exactly this error after one PUT, leaving version 1, the copy and
        // the signal count untouched.
        QCOMPARE(errorOf(_store->saveOverrides(
                     *_venue->api, pin,
                     {OverrideChoice{QStringLiteral("1"), QStringLiteral("receipt"), QStringLiteral("5")}})),
                 error);
        QCOMPARE(_venue->backend->requestsTo(kOverridesPath).size(), size_t(1));
        QCOMPARE(_store->config()->version, 1);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(storedCopy()->at("version"), 1);
    }

    void resetDropsTheReloadOnItsWay() {
        loadVersionOne();
        SimFault late;
        late.method = "GET";
        late.path = kConfigPath;
        // A 200 ms delay keeps the GET pending while reset() runs.
        late.delayMs = 200;
        late.times = 1;
        _venue->backend->addFault(late);
        setBackendConfig(2);
        _store->noteServerVersion(2);
        QCoro::Task<bool> reloading = _store->refreshIfStale(*_venue->api);
        QSignalSpy changed(_store.get(), &PrintConfigStore::changed);
        _store->reset();
        QCOMPARE(changed.count(), 1);
        // The reload started before reset returns false and applies nothing, so version 2 never
        // arrives and no second changed signal fires.
        QVERIFY(!test::await(std::move(reloading)));
        QCOMPARE(configRequests(), 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(_store->config(), std::nullopt);
        QCOMPARE(_store->serverVersion(), std::nullopt);
        QCOMPARE(_store->loadedAt(), std::nullopt);
        // After reset the store is back in its first-load state with no reload running.
        QVERIFY(_store->isDueFirstLoad());
        QVERIFY(!_store->isReloading());
    }
};

QTEST_GUILESS_MAIN(TestPrintConfigStore)
#include "tst_print_config_store.moc"
