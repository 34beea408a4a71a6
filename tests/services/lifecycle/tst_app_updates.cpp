/*
 * Tests the agent's self-update path on Linux desktop against a simulated venue backend: reading
 * update plans, looking up releases, downloading and checking bundles, backing off between failed
 * tries, handing over to a helper through the exit guard, and reporting the outcome after a
 * restart. Each test gets a fresh backend, manual clock, storage and temporary folder from init.
 * An AppInstallerService and an AppAutoUpdateStore are shared into an AppAutoUpdateService whose
 * guard is a FakeGuard. Helper start and process exit are lambdas that only record, so an install
 * never ends the test process. Events travel through a RemoteEventReporter to the backend, where
 * eventsOfType reads them back.
 */
#include "data/api/app_release_api.h"
#include "data/api/diagnostics_api.h"
#include "data/api/dtos/app_release_dto.h"
#include "services/diagnostics/remote_event_reporter.h"
#include "services/lifecycle/app_auto_update_service.h"
#include "services/lifecycle/app_auto_update_store.h"
#include "services/lifecycle/app_installer_service.h"
#include "shared/agent_exceptions.h"
#include "simulated_venue_backend.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/simulated_backend_client.h"
#include "support/temporary_storage.h"
#include "support/test_env.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace vostrel;
using namespace std::chrono_literals;
using fakes::SimDownloadFault;
using fakes::SimJson;
using Json = nlohmann::ordered_json;

namespace {

// The build the service reports as running. The offered build is one higher, so the release init
// publishes counts as newer.
constexpr int kInstalledBuild = 12;
constexpr int kOfferedBuild = 13;
// The exact bytes published as the build 13 bundle. Repeating the text 64 times makes the body far
// longer than the 100- and 10-byte cut points the fault tests use.
const QByteArray kBundle = QByteArray("a stand-in for a bundle of the agent, build 13 ").repeated(64);

// The permission bits of a file or folder.
int modeOf(const QString& path) {
    // Zero-initialised so nothing is read from an uninitialised struct when stat fails.
    struct stat info {};
    // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
    // bits. A failed stat gives -1, so a missing path never compares equal to 0700.
    return ::stat(path.toLocal8Bit().constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Rethrows the captured error only to read its what() text; an error not derived from
// std::exception is not caught here and leaves this function.
QString messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return QString::fromUtf8(caught.what());
    }
    return {};
}

// Stands for the agent runtime's exit guard: quiet unless told otherwise, and counting the stops.
struct FakeGuard {
    bool busy = false;
    // When set, installBlockedReason returns it and the service holds the install back;
    // installsOnlyWhenAllowed uses this.
    std::optional<QString> blockedReason;
    // Counted by the lambdas below, so tests can prove whether the agent was stopped: a failed or
    // refused update must leave drains at 0.
    int drains = 0;
    int closes = 0;
    int resumes = 0;

    // Every lambda captures this FakeGuard's address. init assigns _guard in place rather than
    // replacing the member, so the address stays the same and the counters seen through the guard
    // are the reset ones.
    UpdateExitGuard guard() {
        return {.isBusy = [this] { return busy; },
                .installBlockedReason = [this] { return blockedReason; },
                .stopAndDrain = [this](std::chrono::milliseconds) -> QCoro::Task<bool> {
                    ++drains;
                    co_return true;
                },
                .closeForExit = [this]() -> QCoro::Task<> {
                    ++closes;
                    co_return;
                },
                .resume =
                    [this] {
                        ++resumes;
                    }};
    }
};

} // namespace

// Each test slot runs between init and cleanup, so no state carries from one test to the next
// except what initTestCase sets up.
class TestAppUpdates : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::SimulatedVenue> _venue;
    std::shared_ptr<test::ManualClock> _clock;
    std::unique_ptr<test::TemporaryStorage> _storage;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<RemoteEventReporter> _reporter;
    std::shared_ptr<AppInstallerService> _installer;
    std::shared_ptr<AppAutoUpdateStore> _store;
    std::unique_ptr<AppAutoUpdateService> _service;
    FakeGuard _guard;
    // One entry per helper start, as the program followed by its arguments joined with spaces,
    // e.g. one starting with "setsid -f /bin/sh ".
    QStringList _helpersStarted;
    // Exit codes the service asked for. Recording them, instead of exiting, lets the test check
    // the handover and keep running.
    QList<int> _exits;
    // The release JSON returned by publishRelease, which plan() embeds. It is replaced when a test
    // publishes a newer build.
    SimJson _release;

    // Reads _dir and _venue, so it is only valid once init has created both.
    AppInstallerParts installerParts() {
        AppInstallerParts parts;
        parts.clock = _clock;
        parts.platform = AgentPlatform::linuxDesktop;
        parts.appRoot = _dir->filePath(QStringLiteral("app"));
        // Inside appRoot, so the download folder and the versions folder live under the same
        // temporary directory that QTemporaryDir removes.
        parts.downloadDirectory = _dir->filePath(QStringLiteral("app/vostrel-agent-updates"));
        // Trusts the simulated backend's certificate authority, so the HTTPS requests to it can
        // complete.
        parts.apiOptions.extraCaCertificates = {_venue->backend->certificateAuthority().caCertificate()};
        // A short inactivity limit makes the stall test fail within well under a second instead of
        // hanging.
        parts.apiOptions.inactivityTimeout = 400ms;
        parts.executablePath = _dir->filePath(QStringLiteral("app/versions/0.1.11+12/vostrel_agent"));
        parts.processId = 4242;
        // The helper is run for real in the script tests; here it only has to say it is ready.
        parts.startDetached = [this](const QString& program, const QStringList& arguments) {
            _helpersStarted.append(program + u' ' + arguments.join(u' '));
            // The marker is written in the folder of the last argument. Whether it opens for
            // writing is returned as whether the start succeeded.
            QFile marker(QFileInfo(arguments.last()).dir().filePath(QStringLiteral("helper-ready.txt")));
            return marker.open(QIODevice::WriteOnly);
        };
        parts.exitProcess = [this](int code) {
            _exits.append(code);
        };
        return parts;
    }

    // Builds an auto-mode plan around the current release. update() replaces or adds top-level
    // keys, so {"mode":"notify"} overrides auto. Returns nullopt when fromJson rejects the result.
    std::optional<AppUpdatePlanDto> plan(SimJson extra = SimJson::object()) {
        SimJson json = {{"release", _release}, {"mode", "auto"}};
        json.update(extra);
        return AppUpdatePlanDto::fromJson(json);
    }

    // Keeps only the events of the given type from all the JSON the backend has received. On a
    // timeout it records a failure and returns an empty array, so later size checks also fail.
    SimJson eventsOfType(const char* type) {
        // Sent as they are reported; wait until nothing is queued or on its way.
        if (!QTest::qWaitFor([this] { return _reporter->queuedCount() == 0 && !_reporter->isFlushing(); },
                             5000)) {
            QTest::qFail("the events were not sent in time", __FILE__, __LINE__);
            return SimJson::array();
        }
        SimJson found = SimJson::array();
        const SimJson received = _venue->backend->receivedJson();
        for (const SimJson& event : received["events"]) {
            if (event.value("type", std::string()) == type) {
                found.push_back(event);
            }
        }
        return found;
    }

    // Counts bundle fetches only. Release lookups go to /download/agent and redirected fetches go
    // to /download/mirror/, and neither matches this prefix.
    int downloadRequests() const {
        int count = 0;
        for (const auto& request : _venue->backend->requestLog()) {
            count += request.target.startsWith("/download/files/") ? 1 : 0;
        }
        return count;
    }

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void init() {
        // Created first: the API client, the CA certificate and the base URL used below all come
        // from the venue.
        _venue = std::make_unique<test::SimulatedVenue>(5s);
        QVERIFY(_venue->started);
        _clock = std::make_shared<test::ManualClock>();
        _storage = std::make_unique<test::TemporaryStorage>();
        _dir = std::make_unique<QTemporaryDir>();
        ApiClient* api = _venue->api.get();
        // Holds a raw pointer to the venue's API client, so the reporter must be destroyed before
        // the venue; cleanup keeps that order.
        _reporter = std::make_unique<RemoteEventReporter>(
            [api](Json event) -> QCoro::Task<> {
                auto posting = DiagnosticsApi(*api).postEvent(std::move(event));
                co_await posting;
            },
            _clock);
        // Made after _dir because installerParts builds its paths from it.
        _installer = std::make_shared<AppInstallerService>(installerParts());
        _store = std::make_shared<AppAutoUpdateStore>(_storage->storage);
        // Resets the counters for this test before the service takes its guard from _guard.
        _guard = FakeGuard{};
        _helpersStarted.clear();
        _exits.clear();
        // The base URL is read from the backend each time it is needed, while the installed build
        // is fixed at 12.
        _service = std::make_unique<AppAutoUpdateService>(AppAutoUpdateService::Parts{
            .installer = _installer,
            .store = _store,
            .guard = _guard.guard(),
            .baseUrl = [this] { return _venue->backend->baseUrl(); },
            .installedBuild = [] { return kInstalledBuild; },
            .report = [this](AgentEventType type, const QString& message,
                             Json meta) { _reporter->report(type, message, std::move(meta)); },
            .clock = _clock,
        });
        // Publishes build 13 for linux, so every test starts with exactly one newer release on
        // offer.
        _release = _venue->backend->publishRelease(QStringLiteral("linux"), QStringLiteral("0.2.0"),
                                                   kOfferedBuild, kBundle);
    }

    // Destroys in dependency order: the service reports through the reporter, and the reporter
    // posts through the venue's client. The store, clock, storage and folder stay until the next
    // init replaces them.
    void cleanup() {
        _service.reset();
        _reporter.reset();
        _installer.reset();
        _venue.reset();
    }

    void readsTheUpdatePlan_data() {
        QTest::addColumn<QByteArray>("releaseJson");
        QTest::addColumn<QByteArray>("planJson");
        QTest::addColumn<bool>("hasPlan");
        QTest::addColumn<int>("build");
        QTest::addColumn<bool>("autoMode");
        // Upper-case hex digits, so the first row can check that the parsed checksum comes out
        // lower-cased.
        const QByteArray hash = QByteArray(64, 'A');
        QTest::newRow("upper-case checksum is lower-cased")
            << R"({"version":"1.4.0","build_number":57,"download_url":"https://x/a","platform":"linux","sha256":")" +
                   hash + "\"}"
            << QByteArray(R"({"mode":"auto"})") << true << 57 << true;
        // A checksum one character short of 64 is rejected as a whole.
        QTest::newRow("63 characters: no plan")
            << R"({"version":"1.4.0","build_number":57,"download_url":"https://x/a","sha256":")" +
                   QByteArray(63, 'a') + "\"}"
            << QByteArray(R"({"mode":"auto"})") << false << 0 << false;
        // The build arrives as the string "58" and apk_url stands where download_url does; both
        // are accepted. The unknown mode does not permit installing.
        QTest::newRow("build as text, unknown mode is notify")
            << R"({"version":"1.4.0","build_number":"58","apk_url":"https://x/a","sha256":")" +
                   QByteArray(64, 'b') + "\"}"
            << QByteArray(R"({"mode":"sometimes"})") << true << 58 << false;
        // 59.9 is truncated to 59. The unparsable install_before is dropped rather than refusing
        // the plan, so installBefore stays empty.
        QTest::newRow("build as a fraction is truncated")
            << R"({"version":"1.4.0","build_number":59.9,"download_url":"https://x/a","sha256":")" +
                   QByteArray(64, 'b') + "\"}"
            << QByteArray(R"({"mode":"auto","install_before":"not a time"})") << true << 59 << true;
        // A version containing a slash and ".." makes a label that is no file name, and the plan
        // is refused.
        QTest::newRow("a label that is no file name refuses the plan")
            << R"({"version":"1.4/../../x","build_number":60,"download_url":"https://x/a","sha256":")" +
                   QByteArray(64, 'b') + "\"}"
            << QByteArray(R"({"mode":"auto"})") << false << 0 << false;
        QTest::newRow("no build: no plan")
            << R"({"version":"1.4.0","download_url":"https://x/a","sha256":")" + QByteArray(64, 'b') + "\"}"
            << QByteArray(R"({"mode":"auto"})") << false << 0 << false;
    }

    void readsTheUpdatePlan() {
        QFETCH(QByteArray, releaseJson);
        QFETCH(QByteArray, planJson);
        QFETCH(bool, hasPlan);
        // The release is nested under "release" next to the plan's own fields, the same shape
        // plan() builds.
        Json json = Json::parse(planJson.toStdString());
        json["release"] = Json::parse(releaseJson.toStdString());
        const std::optional<AppUpdatePlanDto> plan = AppUpdatePlanDto::fromJson(json);
        QCOMPARE(plan.has_value(), hasPlan);
        if (plan) {
            QFETCH(int, build);
            QFETCH(bool, autoMode);
            QCOMPARE(plan->release.build, build);
            QCOMPARE(plan->release.sha256, plan->release.sha256.toLower());
            // Only the auto rows permit an install at the current time; the notify row does not.
            QCOMPARE(plan->permitsInstallAt(_clock->now()), autoMode);
            QVERIFY(!plan->installBefore);
        }
    }

    // The lookup: 404 is no release, a newer build for this platform is offered, an older one is not.
    void looksUpTheLatestRelease() {
        auto newer = _installer->newerRelease(_venue->backend->baseUrl(), kInstalledBuild);
        const std::optional<AppReleaseDto> release = test::await(std::move(newer));
        QVERIFY(release);
        QCOMPARE(release->label(), QStringLiteral("0.2.0+13"));
        // The same build that is offered counts as not newer, so nothing comes back.
        QVERIFY(!test::await(_installer->newerRelease(_venue->backend->baseUrl(), kOfferedBuild)));
        const auto lookup = _venue->backend->requestsTo("/download/agent");
        // Both lookups above went to the same endpoint, so exactly two requests are logged.
        QCOMPARE(lookup.size(), size_t(2));
        QVERIFY(lookup.front().target.contains("platform=linux&format=json"));
        // The lookup carries no agent credentials.
        QVERIFY(!lookup.front().header("Authorization"));

        _venue->backend->unpublishReleases();
        // With nothing published the backend answers 404, and even build 0 gets no release instead
        // of an error.
        QVERIFY(!test::await(_installer->newerRelease(_venue->backend->baseUrl(), 0)));

        fakes::SimFault broken;
        broken.path = "/download/agent";
        broken.status = 500;
        _venue->backend->addFault(broken);
        const std::exception_ptr error =
            test::errorOf(_installer->newerRelease(_venue->backend->baseUrl(), 0));
        // A server error is raised with its status in the message, unlike the 404 case.
        QCOMPARE(messageOf(error), QStringLiteral("Could not check for a new app version (HTTP 500)."));
    }

    // Each fault of the download host ends in its own message, deletes what was written, and no
    // agent credentials ever go to the download host.
    void downloadFaults_data() {
        // -1 means no simulated fault is added; a declaredSize of 0 keeps the published size.
        QTest::addColumn<int>("kind");
        QTest::addColumn<qsizetype>("declaredSize");
        QTest::addColumn<QString>("error");
        QTest::newRow("wrong hash") << int(SimDownloadFault::Kind::wrongHash) << qsizetype(0)
                                    << QStringLiteral("The downloaded file does not match what the server "
                                                      "published. Nothing was installed. Try again on a "
                                                      "stable connection.");
        QTest::newRow("short body") << int(SimDownloadFault::Kind::shortBody) << qsizetype(0)
                                    << QStringLiteral("Download ended early. Check Wi-Fi and try again.");
        QTest::newRow("404") << int(SimDownloadFault::Kind::notFound) << qsizetype(0)
                             << QStringLiteral("Download failed (HTTP 404).");
        // An empty message means the download must succeed, here by following the redirect to a
        // mirror.
        QTest::newRow("redirect to a mirror")
            << int(SimDownloadFault::Kind::redirect) << qsizetype(0) << QString();
        // Declaring 100 bytes makes the real bundle larger than published, with no fault on the
        // backend.
        QTest::newRow("larger than declared") << -1 << qsizetype(100)
                                              << QStringLiteral("The download is larger than the server "
                                                                "published. Nothing was installed.");
    }

    void downloadFaults() {
        QFETCH(int, kind);
        QFETCH(qsizetype, declaredSize);
        QFETCH(QString, error);
        if (kind >= 0) {
            _venue->backend->addDownloadFault({SimDownloadFault::Kind(kind), 100, 1});
        }
        AppReleaseDto release = AppReleaseDto::fromJson(_release);
        if (declaredSize > 0) {
            release.sizeBytes = declaredSize;
        }
        const QString folder = _installer->downloadDirectory();
        auto downloading = _installer->downloadAndVerify(release, _venue->backend->baseUrl());
        // The success path checks the saved file's name, built from the release label, and its
        // exact bytes.
        if (error.isEmpty()) {
            const QString file = test::await(std::move(downloading));
            QCOMPARE(QFileInfo(file).fileName(), QStringLiteral("agent-0.2.0+13.tar.gz"));
            QFile saved(file);
            QVERIFY(saved.open(QIODevice::ReadOnly));
            QCOMPARE(saved.readAll(), kBundle);
            // The mirror request proves the redirect was followed rather than the file served
            // directly.
            QVERIFY(!_venue->backend->requestsTo("/download/mirror/agent-linux-0.2.0+13").empty());
        } else {
            QCOMPARE(messageOf(test::errorOf(std::move(downloading))), error);
            // After any failure the download folder holds no files.
            QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
        }
        // Checked for every row, including the redirect, so the mirror host gets no credentials
        // either.
        for (const auto& request : _venue->backend->requestLog()) {
            QVERIFY(!request.header("Authorization"));
            QVERIFY(!request.header("X-Agent-Id"));
        }
        // Private to this user, whatever it was before.
        QCOMPARE(modeOf(folder), 0700);
    }

    // A folder someone else made first, or a link in its place, is never used.
    void refusesADownloadFolderItDoesNotOwn() {
        const QString folder = _installer->downloadDirectory();
        QVERIFY(QDir().mkpath(folder));
        // The folder is made world-writable first; a successful download still leaves it at 0700.
        QVERIFY(::chmod(folder.toLocal8Bit().constData(), 0777) == 0);
        const AppReleaseDto release = AppReleaseDto::fromJson(_release);
        test::await(_installer->downloadAndVerify(release, _venue->backend->baseUrl()));
        QCOMPARE(modeOf(folder), 0700);

        // Only root can hand the folder to another owner, so the ownership refusal is checked only
        // when running as root.
        if (::geteuid() == 0) {
            QVERIFY(::chown(folder.toLocal8Bit().constData(), 65534, 65534) == 0);
            const auto error =
                test::errorOf(_installer->downloadAndVerify(release, _venue->backend->baseUrl()));
            QVERIFY(messageOf(error).contains(QStringLiteral("belongs to another user")));
        }
        QVERIFY(QDir(folder).removeRecursively());
        // A symbolic link to a real directory is refused as "not a folder" even though its target
        // is one.
        QVERIFY(QFile::link(_dir->path(), folder));
        const auto error = test::errorOf(_installer->downloadAndVerify(release, _venue->backend->baseUrl()));
        QVERIFY(messageOf(error).contains(QStringLiteral("is not a folder")));
    }

    // Three downloads that do not match: each logged, backed off, nothing installed, the agent
    // never stopped, and one event after the third.
    void aWrongHashThreeTimesSendsOneFailedEvent() {
        _venue->backend->addDownloadFault({SimDownloadFault::Kind::wrongHash, 0, -1});
        test::LogCapture log;
        // The first three values of downloadBackOff, doubling from 300 seconds.
        const std::array<std::chrono::seconds, 3> backOffs{300s, 600s, 1200s};
        for (int failure = 1; failure <= 3; ++failure) {
            test::await(_service->onHeartbeat(plan()));
            QCOMPARE(downloadRequests(), failure);
            // After failure n, the next try is due at now plus back-off n-1, e.g. 300 seconds
            // after the first failure.
            QCOMPARE(_service->retryAt(),
                     std::optional(_clock->now().addSecs(backOffs[failure - 1].count())));
            // Before the back-off ends nothing is fetched.
            _clock->advance(backOffs[failure - 1] - 1s);
            test::await(_service->onHeartbeat(plan()));
            QCOMPARE(downloadRequests(), failure);
            _clock->advance(1s);
        }
        const QStringList warnings = log.lines(DiagnosticLineLevel::warning);
        QVERIFY(
            warnings.contains(QStringLiteral("Download of build 13 failed (1): The downloaded file does not "
                                             "match what the server published. Nothing was installed. Try "
                                             "again on a stable connection.")));
        // The third failure is logged once, together with the other warnings.
        QVERIFY(warnings.filter(QStringLiteral("Download of build 13 failed (3)")).size() == 1);
        const SimJson failed = eventsOfType("app_update_failed");
        // Only one failed event across all three failures, and it carries the count of 3.
        QCOMPARE(int(failed.size()), 1);
        QCOMPARE(failed[0]["meta"]["download_failures"], 3);
        QVERIFY(QString::fromStdString(failed[0]["message"])
                    .startsWith(QStringLiteral("Could not download build 13: ")));
        // A download failure never reaches the guard, the helper or the versions folder.
        QCOMPARE(_guard.drains, 0);
        QVERIFY(_helpersStarted.isEmpty());
        QVERIFY(!QDir(_dir->filePath(QStringLiteral("app/versions"))).exists());
        const AppAutoUpdateAttempt attempt = test::await(_store->read());
        QCOMPARE(attempt.downloadFailures, 3);
        QCOMPARE(attempt.installAttempts, 0);
    }

    // A download that stalls after 10 bytes fails on the inactivity limit, not never; the next try
    // after the back-off goes through and hands over to the helper.
    void aStalledDownloadFailsAndIsRetriedLater() {
        // The stall trips the 400 ms inactivity limit set in installerParts.
        _venue->backend->addDownloadFault({SimDownloadFault::Kind::stall, 10, 1});
        test::LogCapture log;
        test::await(_service->onHeartbeat(plan()));
        QVERIFY(!_service->isInstalling());
        QVERIFY(
            log.lines(DiagnosticLineLevel::warning)
                .contains(QStringLiteral("Download of build 13 failed (1): The download stopped receiving "
                                         "data. Check Wi-Fi and try again.")));
        // The partial 10 bytes are deleted.
        QVERIFY(QDir(_installer->downloadDirectory()).entryList(QDir::Files).isEmpty());

        // Exactly the first back-off, so this heartbeat is allowed to fetch again.
        _clock->advance(300s);
        test::await(_service->onHeartbeat(plan()));
        QCOMPARE(downloadRequests(), 2);
        // A successful download drains and closes the agent once, then asks to exit with code 0.
        QCOMPARE(_guard.drains, 1);
        QCOMPARE(_guard.closes, 1);
        QCOMPARE(_exits, QList<int>{0});
        QCOMPARE(_helpersStarted.size(), 1);
        QVERIFY(_helpersStarted[0].startsWith(QStringLiteral("setsid -f /bin/sh ")));
        const AppAutoUpdateAttempt attempt = test::await(_store->read());
        QCOMPARE(attempt.installAttempts, 1);
        // The clock has not moved since the heartbeat, so startedAt equals now.
        QCOMPARE(attempt.startedAt, std::optional(_clock->now()));
        const SimJson started = eventsOfType("app_update_started");
        QCOMPARE(int(started.size()), 1);
        QCOMPARE(started[0]["meta"], (SimJson{{"build", 13}, {"installed_build", 12}, {"attempt", 1}}));
    }

    // The permission runs out while the bytes come in: downloaded, not installed.
    void anInstallBeforeThatPassesDuringTheDownloadInstallsNothing() {
        fakes::SimFault slow;
        // Delays the first bundle fetch by 300 ms, so the heartbeat is still running when the
        // clock is moved.
        slow.path = "/download/files/*";
        slow.delayMs = 300;
        slow.times = 1;
        _venue->backend->addFault(slow);
        // The permission runs out 60 seconds from now on the manual clock.
        const QString deadline = _clock->now().addSecs(60).toString(Qt::ISODate);
        test::LogCapture log;
        QCoro::Task<> heartbeat = _service->onHeartbeat(plan({{"install_before", deadline.toStdString()}}));
        // Waits until the fetch has started before moving time, so the deadline passes during the
        // download rather than before it.
        QTRY_COMPARE_WITH_TIMEOUT(downloadRequests(), 1, 5000);
        // 61 seconds puts the clock one second past the deadline when the bytes finish arriving.
        _clock->advance(61s);
        test::await(std::move(heartbeat));
        QVERIFY(log.lines(DiagnosticLineLevel::info)
                    .contains(
                        QStringLiteral("Build 13 is downloaded, but the permission to install it ran out")));
        QCOMPARE(_guard.drains, 0);
        QVERIFY(_helpersStarted.isEmpty());
        QCOMPARE(test::await(_store->read()).installAttempts, 0);
    }

    // Waits while the counter is busy, never for notify, and gives up on a build after three installs.
    void installsOnlyWhenAllowed() {
        test::LogCapture log;
        // A notify plan fetches nothing, even with no block in place.
        test::await(_service->onHeartbeat(plan({{"mode", "notify"}})));
        _guard.blockedReason = QStringLiteral("this device printed less than 5 minutes ago");
        test::await(_service->onHeartbeat(plan()));
        // A second heartbeat with the same blocking reason logs nothing new; the filter below
        // expects one line.
        test::await(_service->onHeartbeat(plan()));
        QCOMPARE(downloadRequests(), 0);
        QCOMPARE(log.lines(DiagnosticLineLevel::info)
                     .filter(QStringLiteral("Build 13 waits: this device printed less than 5 minutes ago"))
                     .size(),
                 1);
        _guard.blockedReason.reset();

        // A stored record with three install attempts for build 13 stops further installs of that
        // build.
        AppAutoUpdateAttempt record;
        record.build = kOfferedBuild;
        record.installAttempts = 3;
        test::await(_store->write(record));
        test::await(_service->onHeartbeat(plan()));
        // As with the block, repeating the heartbeat does not repeat the warning.
        test::await(_service->onHeartbeat(plan()));
        QCOMPARE(downloadRequests(), 0);
        QCOMPARE(log.lines(DiagnosticLineLevel::warning)
                     .filter(QStringLiteral("Not installing build 13 again: 3 attempts already"))
                     .size(),
                 1);

        // A higher build starts from zero.
        _release =
            _venue->backend->publishRelease(QStringLiteral("linux"), QStringLiteral("0.2.1"), 14, kBundle);
        // The new release replaced _release, so this plan offers build 14. Its record starts over
        // and counts one attempt.
        test::await(_service->onHeartbeat(plan()));
        QCOMPARE(downloadRequests(), 1);
        const AppAutoUpdateAttempt fresh = test::await(_store->read());
        QCOMPARE(fresh.build, std::optional(14));
        QCOMPARE(fresh.installAttempts, 1);
    }

    void reportsTheOutcomeAfterTheRestart_data() {
        QTest::addColumn<int>("installedBuild");
        QTest::addColumn<int>("secondsSinceStart");
        QTest::addColumn<QString>("event");
        QTest::newRow("took") << 13 << 30 << QStringLiteral("app_update_installed");
        // The grace period ends at 1200 seconds: at 1199 nothing is reported yet, and at 1200 the
        // old build counts as a failure.
        QTest::newRow("old build, still in the grace period") << 12 << 1199 << QString();
        QTest::newRow("old build after the grace period")
            << 12 << 1200 << QStringLiteral("app_update_failed");
    }

    void reportsTheOutcomeAfterTheRestart() {
        QFETCH(int, installedBuild);
        QFETCH(int, secondsSinceStart);
        QFETCH(QString, event);
        AppAutoUpdateAttempt record;
        record.build = kOfferedBuild;
        record.installAttempts = 2;
        record.startedAt = _clock->now();
        test::await(_store->write(record));
        _clock->advance(std::chrono::seconds(secondsSinceStart));
        // A second service on the same store acts as the agent after its restart. Its base URL is
        // empty because reporting the outcome needs no release lookup.
        AppAutoUpdateService restarted(
            {.installer = _installer,
             .store = _store,
             .guard = _guard.guard(),
             .baseUrl = [] { return QString(); },
             .installedBuild = [installedBuild] { return installedBuild; },
             .report = [this](AgentEventType type, const QString& message,
                              Json meta) { _reporter->report(type, message, std::move(meta)); },
             .clock = _clock});
        test::await(restarted.reportOutcomeOnStart());
        // Once only: the record no longer says an install was started.
        test::await(restarted.reportOutcomeOnStart());
        const int reported =
            int(eventsOfType("app_update_installed").size() + eventsOfType("app_update_failed").size());
        QCOMPARE(reported, event.isEmpty() ? 0 : 1);
        const AppAutoUpdateAttempt after = test::await(_store->read());
        // Success clears the stored build. Failure clears startedAt and records an error. Within
        // the grace period startedAt stays, so a later start can still report.
        if (event == u"app_update_installed") {
            QCOMPARE(eventsOfType("app_update_installed")[0]["meta"],
                     (SimJson{{"build", 13}, {"attempts", 2}}));
            QVERIFY(!after.build);
        } else if (event == u"app_update_failed") {
            QCOMPARE(eventsOfType("app_update_failed")[0]["message"],
                     "Build 13 was installed but the app came back on build 12");
            QVERIFY(!after.startedAt);
            QCOMPARE(after.lastError, QStringLiteral("The app came back on the old build"));
        } else {
            QVERIFY(after.startedAt);
        }
    }

    void backOffDoublesUpToSixSteps() {
        // 300 doubled for each failure up to 9600 at n = 5, then held there, so n = 6 and 7 repeat
        // 9600.
        const std::array<int, 8> expected{300, 600, 1200, 2400, 4800, 9600, 9600, 9600};
        for (int n = 0; n < int(expected.size()); ++n) {
            QCOMPARE(AppAutoUpdateService::downloadBackOff(n).count(), expected[n]);
        }
    }

    void launchesABundleThroughItsCurrentLink() {
        // A path inside appRoot's versions folder is rewritten to the same path under appRoot's
        // current link.
        QCOMPARE(AppInstallerService::launchPath(QStringLiteral("/home/u/data/versions/1.0+3/bin/agent"),
                                                 QStringLiteral("/home/u/data")),
                 QStringLiteral("/home/u/data/current/bin/agent"));
        // A path outside appRoot is returned unchanged.
        QCOMPARE(AppInstallerService::launchPath(QStringLiteral("/usr/bin/vostrel_agent"),
                                                 QStringLiteral("/home/u/data")),
                 QStringLiteral("/usr/bin/vostrel_agent"));
    }
};

// Runs the tests under a QCoreApplication without a GUI.
QTEST_GUILESS_MAIN(TestAppUpdates)
#include "tst_app_updates.moc"
