// The LAN service inside the runtime: configured by the page and from the stored settings, the
// local server moved to every interface while serving as captain, its secrets kept in the secure
// store only, and an unattended update held while crews read from this PC.
#include "config/config_storage.h"
#include "data/store/idempotency_store.h"
#include "data/store/offline_print_outbox.h"
#include "runtime/agent_runtime.h"
#include "runtime/lan_sync_feature.h"
#include "services/lan/lan_sync_service.h"
#include "services/lan/local_ingest_server.h"
#include "simulated_venue_backend.h"
#include "state/agent_state.h"
#include "support/agent_files.h"
#include "support/bounded_await.h"
#include "support/log_capture.h"
#include "support/memory_secure_store.h"
#include "support/simulated_backend_client.h"
#include "support/test_env.h"
#include "support/test_records.h"

#include <QtCore/QDirIterator>
#include <QtTest/QtTest>

using namespace vostrel;
using fakes::SimulatedVenueBackend;
using Json = nlohmann::ordered_json;

namespace {

// Upper bound in milliseconds for each QTRY poll below, since the local server is created and
// moved asynchronously after a configure call.
constexpr int kWait = 15000;
// Both secrets are distinctive strings, so a substring search in the settings files and the
// captured log lines can only match if the secret itself was written there.
const char* const kCaptainSecret = "captain-own-secret-7f3a";
const char* const kCrewSecret = "crew-secret-91bc";

// The one crew entry maps crew-1 to kCrewSecret; the crew service in the first test configures
// itself with exactly that device id and token, so the two must stay in step.
Json captainObject() {
    return Json{{"role", "captain"},
                {"token", kCaptainSecret},
                {"device_id", "captain"},
                {"device_label", "Kasir Utama"},
                {"crew_tokens", {{"crew-1", kCrewSecret}}}};
}

} // namespace

// Each test gets fresh agent files and a fresh simulated backend from init(), builds the runtime
// with start(), and cleanup() tears everything down in reverse order of dependency.
class TestLanSyncFeature : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::AgentFiles> _files;
    std::unique_ptr<SimulatedVenueBackend> _backend;
    std::unique_ptr<AgentState> _state;
    std::unique_ptr<AgentRuntime> _runtime;

    // The old runtime is reset before _state is replaced, because the runtime is given only a raw
    // pointer to the state. Port 0 lets the system choose a free port, which the crew later reads
    // back through boundPort(). The backend's CA is added so the API client accepts the simulated
    // backend's certificate.
    void start() {
        _runtime.reset();
        _state = std::make_unique<AgentState>(_files->storage, test::configFor(*_backend, {}),
                                              AgentStateSettings{}, SystemClock::shared());
        AgentRuntime::Parts parts;
        parts.state = _state.get();
        parts.idempotency = _files->idempotency;
        parts.outbox = _files->outbox;
        parts.apiOptions.extraCaCertificates = {_backend->certificateAuthority().caCertificate()};
        parts.localIngestPort = 0;
        _runtime = std::make_unique<AgentRuntime>(std::move(parts));
    }

    // Dereferences without a check, so it needs start() to have run and the runtime to hold a
    // LanSyncFeature.
    LanSyncFeature& lan() const { return *_runtime->feature<LanSyncFeature>(); }

    // Every file the settings live in, as one text.
    QByteArray settingsFiles() const {
        QByteArray all;
        // Walks every file under the agent directory recursively. A file that cannot be opened is
        // skipped silently, so it adds nothing to the text that is searched.
        QDirIterator it(_files->dir.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly)) {
                all += file.readAll();
            }
        }
        return all;
    }

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    // Fresh files per test, so a lan_sync_config stored by one test cannot carry over into the
    // next. A backend that fails to start stops the test here.
    void init() {
        _files = std::make_unique<test::AgentFiles>();
        _backend = std::make_unique<SimulatedVenueBackend>();
        QVERIFY(_backend->start());
    }

    // The runtime goes first, since it still points at _state, and the files go last, because both
    // state and runtime use their storage.
    void cleanup() {
        _runtime.reset();
        _state.reset();
        _backend.reset();
        _files.reset();
    }

    void captainServesCrewsFromItsLocalServer() {
        test::LogCapture log;
        start();
        // Without printers of its own nothing listens yet.
        QVERIFY(_runtime->localIngestServer() == nullptr);
        QVERIFY(!_runtime->unattendedInstallBlockedReason());

        // configure() returns an asynchronous result, which is awaited with a bound so that a hung
        // call fails the test instead of stalling it.
        const Json answer = test::awaitBounded(lan().configure(captainObject()));
        QCOMPARE(answer["ok"], true);
        QCOMPARE(answer["role"], "captain");
        QCOMPARE(answer["serving"], true);
        QVERIFY(answer.contains("lan_address"));
        // Polled, because the server is started on all interfaces only after the captain role
        // takes effect.
        QTRY_VERIFY_WITH_TIMEOUT(_runtime->localIngestServer() != nullptr &&
                                     _runtime->localIngestServer()->address() ==
                                         LocalIngestAddress::allInterfaces,
                                 kWait);
        QCOMPARE(_runtime->unattendedInstallBlockedReason(),
                 std::optional(
                     QStringLiteral("the other tablets of this venue read their tables from this device")));

        // A crew reaches it over the socket; the captain's own page is answered locally.
        LanSyncService crew({SystemClock::shared(), *_runtime->localIngestServer()->boundPort()});
        // The captain's address is loopback; a server listening on all interfaces is reachable
        // there too.
        crew.configure(LanSyncConfig::fromJson(Json{{"role", "crew"},
                                                    {"token", kCrewSecret},
                                                    {"device_id", "crew-1"},
                                                    {"captain_address", "127.0.0.1"}}));
        const Json health = test::awaitBounded(crew.call(LanCallOp::health, Json::object()));
        QCOMPARE(health["status"], "ok");
        QCOMPARE(health["captain_device_id"], "captain");
        // The captain's own call is answered in-process. With nothing queued it reports itself as
        // captain with an empty batch list.
        const Json own = test::awaitBounded(lan().call(QStringLiteral("outbox_take"), Json::array()));
        QCOMPARE(own["captain"], true);
        QCOMPARE(own["batches"], Json::array());
        // The dumped text is compared, so an unknown op must answer with exactly this one field
        // and nothing more.
        QCOMPARE(test::awaitBounded(lan().call(QStringLiteral("steal"), Json::object())).dump(),
                 std::string(R"({"status":"unknown_op"})"));

        // The secrets are in the secure store and nowhere else.
        const QString stored = _files->secure->value(QStringLiteral("lan_sync_config")).value_or(QString());
        // Both the captain's token and the crew tokens are kept together in the lan_sync_config
        // secure record.
        QVERIFY(stored.contains(kCaptainSecret));
        QVERIFY(stored.contains(kCrewSecret));
        const QByteArray settings = settingsFiles();
        QVERIFY(!settings.contains(kCaptainSecret));
        QVERIFY(!settings.contains(kCrewSecret));
        // Every level is checked, since a secret at any verbosity would show up in the captured
        // lines.
        for (const DiagnosticLineLevel level : {DiagnosticLineLevel::debug, DiagnosticLineLevel::info,
                                                DiagnosticLineLevel::warning, DiagnosticLineLevel::error}) {
            const QString lines = log.lines(level).join('\n');
            QVERIFY(!lines.contains(kCaptainSecret));
            QVERIFY(!lines.contains(kCrewSecret));
        }

        // Switched off: the record is removed, the server goes back to this PC alone.
        const Json off = test::awaitBounded(
            lan().configure(Json{{"role", "off"}, {"token", "t"}, {"device_id", "captain"}}));
        // Only the role, a placeholder token and the device id are sent; the answer must report
        // that the captain stopped serving.
        QCOMPARE(off["role"], "off");
        QCOMPARE(off["serving"], false);
        // Turning the role off deletes the secure record instead of storing an off configuration.
        QVERIFY(!_files->secure->value(QStringLiteral("lan_sync_config")));
        // With the captain role gone and no printers of its own, the runtime drops the server
        // altogether.
        QTRY_VERIFY_WITH_TIMEOUT(_runtime->localIngestServer() == nullptr, kWait);
        QVERIFY(!_runtime->unattendedInstallBlockedReason());
    }

    void storedCaptainServesAfterAStart() {
        // The configuration is saved through storage before start(), so the runtime must pick it
        // up during startup without any call from the page.
        test::awaitBounded(_files->storage->saveLanSyncConfig(LanSyncConfig::fromJson(captainObject())));
        start();
        QTRY_VERIFY_WITH_TIMEOUT(lan().servesLan(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(_runtime->localIngestServer() != nullptr &&
                                     _runtime->localIngestServer()->address() ==
                                         LocalIngestAddress::allInterfaces,
                                 kWait);
    }
};

// GUI-less main, which still runs the event loop that the QTRY macros and the sockets depend on.
QTEST_GUILESS_MAIN(TestLanSyncFeature)
#include "tst_lan_sync_feature.moc"
