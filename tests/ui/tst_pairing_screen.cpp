/*
 * Runs the pairing flow in the real QML window against a SimulatedVenueBackend, with a
 * ManualClock. init starts the backend, points the POS base URL at it, and builds the fixture,
 * brand service, UiContext and window. The UiContext gets a pairing-service factory that trusts
 * the backend's CA and shares the manual clock. Tests walk the key step, the code step and the
 * wait for confirmation. They confirm on the backend while the screen sleeps between status
 * checks, then advance the clock. They inspect both the screen and the backend's recorded
 * requests. Faults injected into backend replies check the error banners; cleanup tears down in
 * reverse and fails on QML warnings.
 */
#include "config/config_storage.h"
#include "services/brand/platform_brand_service.h"
#include "services/pairing/pairing_service.h"
#include "simulated_venue_backend.h"
#include "support/manual_clock.h"
#include "support/test_env.h"
#include "ui/pairing_screen_model.h"
#include "ui/ui_context.h"
#include "ui_test_support.h"

#include <QtQml/QQmlExtensionPlugin>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickControls2/QQuickStyle>
#include <QtTest/QtTest>

Q_IMPORT_QML_PLUGIN(Vostrel_UiPlugin)

using namespace vostrel;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// Upper bound in milliseconds for each QTRY wait.
constexpr int kBound = 10000;

// Banner texts are compared exactly, so any change in wording must be made here too.
const QString kUnknownKey =
    QStringLiteral("Pairing key not recognised. Ask your admin to check the Pairing Key in Filament.");
const QString kNotAccepting =
    QStringLiteral("This venue has not enabled the Printer Agent yet. Ask your admin to "
                   "turn it on in Filament settings.");
const QString kExpired =
    QStringLiteral("Code A has expired. Ask your admin to generate a new code in Filament, "
                   "then start pairing again from the beginning.");
const QString kRejected =
    QStringLiteral("Your admin refused the pairing. Check with them whether the Code B shown "
                   "in this app matches the one shown in Filament.");

} // namespace

// The pairing screen over the POS entry screen of an unpaired PC, against the simulated backend.
class TestPairingScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        test::initTestEnvironment();
        QQuickStyle::setStyle(QStringLiteral("Material"));
    }

    void init() {
        _backend = std::make_unique<fakes::SimulatedVenueBackend>();
        QVERIFY(_backend->start());
        // Status polling sleeps on this clock, so a check happens only when the test advances it.
        _clock = std::make_shared<test::ManualClock>(QDateTime::currentDateTimeUtc());
        AgentStateSettings settings;
        settings.posBaseUrl = _backend->baseUrl();
        _fixture = std::make_unique<test::StateFixture>(std::nullopt, settings);
        ApiClientOptions brandOptions;
        // The backend serves certificates from its own CA; both the brand service and the pairing
        // service get that CA added.
        brandOptions.extraCaCertificates = {_backend->certificateAuthority().caCertificate()};
        _brand = std::make_unique<PlatformBrandService>(_fixture->storage, brandOptions);
        _context = std::make_unique<UiContext>(
            *_fixture->state, _fixture->storage,
            [this] {
                PairingServiceOptions options;
                options.extraCaCertificates = {_backend->certificateAuthority().caCertificate()};
                options.clock = _clock;
                // Fixed empty device info, so the machine running the test does not feed into the
                // pairing requests.
                options.deviceInfo = [] {
                    return DeviceInfoDto{};
                };
                return std::make_unique<PairingService>(options);
            },
            *_brand, _clock);
        _screen = std::make_unique<test::ScreenWindow>();
        QVERIFY(_screen->open());
    }

    void cleanup() {
        const QString warnings = _screen ? _screen->warnings() : QString();
        _screen.reset();
        _context.reset();
        _brand.reset();
        _fixture.reset();
        // The backend goes last, after everything that was configured with its URL and CA.
        _backend.reset();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings));
    }

    // The happy path: key, code, confirmation, then the stored config and the shell's printer tab.
    void pairsFromTheFirstScreenAndClosesItself() {
        QTRY_VERIFY_WITH_TIMEOUT(item("posEntryScreen"), kBound);
        QVERIFY(test::saveScreenshot(window(), QStringLiteral("pos_entry")));

        openPairing(QStringLiteral("Set up as printer instead"));
        QVERIFY(test::saveScreenshot(window(), QStringLiteral("pairing_step1_key")));
        // The server field starts from the stored POS base URL.
        QCOMPARE(model()->serverUrl(), _backend->baseUrl());

        // The key is checked without regard to case and sent as typed.
        enterKey(QStringLiteral("  VR-DEMO-CAFE "));
        QTRY_VERIFY_WITH_TIMEOUT(item("stepEnterCode"), kBound);
        QCOMPARE(item("venueName")->property("text").toString(), QStringLiteral("Demo Cafe"));
        // Finding the venue stores the server used as the POS base URL.
        QCOMPARE(_fixture->state->posBaseUrl(), _backend->baseUrl());
        QVERIFY(test::saveScreenshot(window(), QStringLiteral("pairing_step2_code")));

        enterCode(QStringLiteral("Kasir 1"), QStringLiteral("123456"));
        QTRY_VERIFY_WITH_TIMEOUT(item("stepAwaitingConfirmation"), kBound);
        QCOMPARE(item("agentIdText")->property("text").toString(), QStringLiteral("agent-paired-1"));
        QVERIFY(test::findText(root(), QStringLiteral("Waiting for admin to confirm…")));
        QVERIFY(test::saveScreenshot(window(), QStringLiteral("pairing_step3_confirm")));

        // Exactly one init request is expected. Its body holds the key trimmed of spaces with its
        // case kept, the code as typed and the device name.
        const auto inits = _backend->requestsTo("/api/agent/pair/init");
        QCOMPARE(inits.size(), size_t(1));
        const Json sent = Json::parse(inits.front().body.toStdString());
        QCOMPARE(sent.at("pairing_key").get<std::string>(), std::string("VR-DEMO-CAFE"));
        QCOMPARE(sent.at("code_a").get<std::string>(), std::string("123456"));
        QCOMPARE(sent.at("device_name").get<std::string>(), std::string("Kasir 1"));

        // Copying Code B says so for a moment.
        test::click(window(), item("codeBButton"));
        QTRY_VERIFY_WITH_TIMEOUT(test::findText(root(), QStringLiteral("Code copied")), kBound);

        // The admin confirms while the screen waits between two checks.
        QTRY_VERIFY_WITH_TIMEOUT(_clock->pendingSleeps() > 0, kBound);
        QVERIFY(_backend->confirmPairing(QStringLiteral("agent-paired-1")));
        _clock->advance(2s);

        QTRY_VERIFY_WITH_TIMEOUT(_fixture->state->isPaired(), kBound);
        QTRY_VERIFY_WITH_TIMEOUT(item("mainShell") && !item("pairingScreen") && !stackBusy(), kBound);
        QVERIFY(test::saveScreenshot(window(), QStringLiteral("main_shell_after_pairing")));

        // Both the state and the stored config must have the backend's agent secret and the venue
        // data.
        const std::optional<AgentConfig> stored = test::await(_fixture->storage->load());
        QVERIFY(stored.has_value());
        QCOMPARE(stored->agentId(), QStringLiteral("agent-paired-1"));
        QCOMPARE(stored->agentSecret(), _backend->agentSecret());
        QCOMPARE(stored->serverUrl(), _backend->baseUrl());
        QCOMPARE(stored->deviceName(), QStringLiteral("Kasir 1"));
        QCOMPARE(stored->venueName(), QStringLiteral("Demo Cafe"));
        // Paired without printers: the shell opens on the printer tab.
        QTRY_VERIFY_WITH_TIMEOUT(item("tabScreen_printers"), kBound);
    }

    // The unknown key uses the backend as it is, with no fault. Each other row fakes a GET reply
    // with status 200 and a body, so the error comes from the reply's content. The expected step
    // is where the screen ends up: a discovery fault keeps it on the key step; expired and
    // rejected status replies send it back to the code step.
    void showsWhatWentWrong_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("faultPath");
        QTest::addColumn<QByteArray>("faultBody");
        QTest::addColumn<QString>("expectedStep");
        QTest::addColumn<QString>("expected");

        QTest::newRow("unknown_key") << "vr-nowhere" << QByteArray() << QByteArray() << "stepEnterKey"
                                     << kUnknownKey;
        QTest::newRow("venue_not_accepting")
            << "vr-demo-cafe" << QByteArray("/api/agent/discover/*")
            << QByteArray("{\"venue_name\":\"Demo Cafe\",\"accepts_pairing\":false}") << "stepEnterKey"
            << kNotAccepting;
        QTest::newRow("expired") << "vr-demo-cafe" << QByteArray("/api/agent/pair/status*")
                                 << QByteArray("{\"status\":\"expired\"}") << "stepEnterCode" << kExpired;
        QTest::newRow("rejected") << "vr-demo-cafe" << QByteArray("/api/agent/pair/status*")
                                  << QByteArray("{\"status\":\"rejected\"}") << "stepEnterCode" << kRejected;
    }

    void showsWhatWentWrong() {
        QFETCH(QString, key);
        QFETCH(QByteArray, faultPath);
        QFETCH(QByteArray, faultBody);
        QFETCH(QString, expectedStep);
        QFETCH(QString, expected);
        if (!faultPath.isEmpty()) {
            fakes::SimFault fault;
            fault.method = "GET";
            fault.path = faultPath;
            fault.status = 200;
            fault.body = faultBody;
            _backend->addFault(fault);
        }

        QTRY_VERIFY_WITH_TIMEOUT(item("posEntryScreen"), kBound);
        openPairing(QStringLiteral("Set up as printer instead"));
        enterKey(key);
        // The code step is entered only for rows whose fault comes after the code is sent.
        if (expectedStep == QLatin1String("stepEnterCode")) {
            QTRY_VERIFY_WITH_TIMEOUT(item("stepEnterCode"), kBound);
            enterCode(QStringLiteral("Kasir 1"), QStringLiteral("123456"));
        }

        QTRY_COMPARE_WITH_TIMEOUT(bannerText(), expected, kBound);
        QVERIFY(test::findItem(root(), expectedStep));
        // A failure must not leave the screen stuck in its busy state.
        QVERIFY(!model()->busy());
        QVERIFY(test::saveScreenshot(window(), QStringLiteral("pairing_error_") +
                                                   QString::fromUtf8(QTest::currentDataTag())));
        QVERIFY(!_fixture->state->isPaired());
        QCOMPARE(test::await(_fixture->storage->load()), std::nullopt);
    }

    // Form checks: a key without an accepted prefix and a bad code or device name are flagged on
    // their fields, with no request sent. A non-https server fails through a banner instead.
    void checksTheFormBeforeAskingTheServer() {
        QTRY_VERIFY_WITH_TIMEOUT(item("posEntryScreen"), kBound);
        openPairing(QStringLiteral("Set up as printer instead"));
        enterKey(QStringLiteral("6B72"));
        QTRY_COMPARE_WITH_TIMEOUT(item("pairingKeyError")->property("text").toString(),
                                  QStringLiteral("Key must start with \"vr-\""), kBound);
        QVERIFY(_backend->requestsTo("/api/agent/discover/6B72").empty());

        // A key that starts with "pk_" passes; a plain http server is refused by the URL policy.
        model()->setServerUrl(QStringLiteral("http://") + QUrl(_backend->baseUrl()).authority());
        enterKey(QStringLiteral("pk_123"));
        QTRY_VERIFY_WITH_TIMEOUT(!bannerText().isEmpty(), kBound);
        // No field error here, since the "pk_" key passed the form check.
        QCOMPARE(item("pairingKeyError"), nullptr);
        QVERIFY(test::saveScreenshot(window(), QStringLiteral("pairing_form_errors")));

        model()->setServerUrl(_backend->baseUrl());
        enterKey(QStringLiteral("vr-demo-cafe"));
        QTRY_VERIFY_WITH_TIMEOUT(item("stepEnterCode"), kBound);
        // A blank device name and a five-digit code each get their own field error.
        enterCode(QStringLiteral(" "), QStringLiteral("12345"));
        QTRY_VERIFY_WITH_TIMEOUT(item("deviceNameError") && item("pairingCodeError"), kBound);
        QCOMPARE(item("pairingCodeError")->property("text").toString(),
                 QStringLiteral("Code must be 6 digits"));
        QVERIFY(_backend->requestsTo("/api/agent/pair/init").empty());
    }

    // A cancelled wait for confirmation must not later pair the cancelled agent. agentsSeen
    // records every agent id the state takes on.
    void anAbandonedPairingSavesNothing() {
        QList<QString> agentsSeen;
        connect(_fixture->state.get(), &AgentState::changed, this, [&] {
            if (_fixture->state->config().has_value()) {
                agentsSeen.append(_fixture->state->config()->agentId());
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(item("posEntryScreen"), kBound);
        openPairing(QStringLiteral("Set up as printer instead"));
        enterKey(QStringLiteral("vr-demo-cafe"));
        QTRY_VERIFY_WITH_TIMEOUT(item("stepEnterCode"), kBound);
        enterCode(QStringLiteral("Kasir 1"), QStringLiteral("111111"));
        QTRY_VERIFY_WITH_TIMEOUT(item("stepAwaitingConfirmation"), kBound);
        QTRY_VERIFY_WITH_TIMEOUT(_clock->pendingSleeps() > 0, kBound);

        test::click(window(), item("cancelAndStartOver"));
        QTRY_VERIFY_WITH_TIMEOUT(item("stepEnterCode"), kBound);
        QCOMPARE(model()->pairingCode(), QString());
        QCOMPARE(model()->codeB(), QString());
        // Status requests are counted after the cancel, so only the ones that follow are checked
        // for the old agent.
        const size_t checksBefore = _backend->requestsTo("/api/agent/pair/status").size();

        // The admin confirms the abandoned code after all; its poll must not pick that up.
        QVERIFY(_backend->confirmPairing(QStringLiteral("agent-paired-1")));
        _clock->advance(2s);

        enterCode(QStringLiteral("Kasir 1"), QStringLiteral("222222"));
        // The second init gets a new agent id from the backend; only that one is confirmed.
        QTRY_COMPARE_WITH_TIMEOUT(model()->agentId(), QStringLiteral("agent-paired-2"), kBound);
        QTRY_VERIFY_WITH_TIMEOUT(_clock->pendingSleeps() > 0, kBound);
        QVERIFY(_backend->confirmPairing(QStringLiteral("agent-paired-2")));
        _clock->advance(2s);
        QTRY_VERIFY_WITH_TIMEOUT(_fixture->state->isPaired(), kBound);

        QCOMPARE(_fixture->state->config()->agentId(), QStringLiteral("agent-paired-2"));
        QVERIFY(!agentsSeen.contains(QStringLiteral("agent-paired-1")));
        const auto checks = _backend->requestsTo("/api/agent/pair/status");
        // No status request after the cancel may name the abandoned agent.
        for (size_t i = checksBefore; i < checks.size(); ++i) {
            QVERIFY2(!checks[i].target.contains("agent-paired-1"), checks[i].target.constData());
        }
        QCOMPARE(test::await(_fixture->storage->load())->agentId(), QStringLiteral("agent-paired-2"));
    }

private:
    QQuickWindow* window() const { return _screen->window(); }
    QQuickItem* root() const { return _screen->root(); }
    QQuickItem* item(const char* name) const { return test::findItem(root(), QString::fromLatin1(name)); }

    bool stackBusy() const {
        QQuickItem* stack = test::findItem(root(), QStringLiteral("rootStack"));
        return stack != nullptr && stack->property("busy").toBool();
    }

    // The model behind the open pairing screen, or null when no pairing screen is shown.
    PairingScreenModel* model() const {
        QQuickItem* screen = item("pairingScreen");
        return screen ? screen->property("screenModel").value<PairingScreenModel*>() : nullptr;
    }

    // Empty while no banner is shown, so a timed compare waits for one to appear.
    QString bannerText() const {
        QQuickItem* banner = item("errorBanner");
        return banner ? banner->property("text").toString() : QString();
    }

    // Waits for the push transition to settle and for the first step before the caller starts
    // typing.
    void openPairing(const QString& buttonText) {
        QQuickItem* button = test::findText(root(), buttonText);
        QVERIFY(button);
        test::click(window(), button);
        QTRY_VERIFY_WITH_TIMEOUT(item("pairingScreen") && !stackBusy(), kBound);
        QVERIFY(model());
        QTRY_VERIFY_WITH_TIMEOUT(item("stepEnterKey"), kBound);
    }

    void enterKey(const QString& key) {
        test::typeInto(window(), item("pairingKeyField"), key);
        // Confirms the typed text reached the model exactly, spaces and case included, before
        // continuing.
        QCOMPARE(model()->pairingKey(), key);
        test::click(window(), item("continueKey"));
    }

    void enterCode(const QString& device, const QString& code) {
        test::typeInto(window(), item("deviceNameField"), device);
        test::typeInto(window(), item("pairingCodeField"), code);
        QCOMPARE(model()->pairingCode(), code);
        test::click(window(), item("continueCode"));
    }

    // Declared in build order, so the backend is destroyed after everything that points at it.
    std::unique_ptr<fakes::SimulatedVenueBackend> _backend;
    std::shared_ptr<test::ManualClock> _clock;
    std::unique_ptr<test::StateFixture> _fixture;
    std::unique_ptr<PlatformBrandService> _brand;
    std::unique_ptr<UiContext> _context;
    std::unique_ptr<test::ScreenWindow> _screen;
};

QTEST_MAIN(TestPairingScreen)
#include "tst_pairing_screen.moc"
