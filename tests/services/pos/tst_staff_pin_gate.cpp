#include "config/keychain_secure_store.h"
#include "services/pos/staff_pin_gate.h"
#include "shared/pbkdf2.h"
#include "simulated_venue_backend.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/memory_secure_store.h"
#include "support/test_env.h"

#include <QtCore/QProcess>
#include <QtCore/QUuid>
#include <QtTest/QtTest>

using namespace vostrel;
using Json = nlohmann::ordered_json;

namespace {

constexpr auto kSlug = "demo-cafe";

QString messageOf(const StaffPinResult& result) {
    if (const auto* refused = std::get_if<StaffPinRefused>(&result)) {
        return refused->message;
    }
    return std::get<StaffPinAccepted>(result).offline ? QStringLiteral("accepted offline")
                                                      : QStringLiteral("accepted");
}

} // namespace

class TestStaffPinGate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void init() {
        _clock = std::make_shared<test::ManualClock>(QDateTime::currentDateTimeUtc());
        _backend = std::make_unique<fakes::SimulatedVenueBackend>();
        QVERIFY(_backend->start());
    }

    void cleanup() { _backend.reset(); }

    void derivesTheStandardVectors() {
        QCOMPARE(pbkdf2HmacSha256("passwd", "salt", 1).toHex(),
                 QByteArray("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"));
        QCOMPARE(pbkdf2HmacSha256("Password", "NaCl", 80000).toHex(),
                 QByteArray("4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, pbkdf2HmacSha256("x", "y", 0));
    }

    void venueKeyIsTheLowerCaseOriginAndSlug_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("key");
        QTest::newRow("path and upper-case host") << " https://POS.Example.com/app/x?y=1 "
                                                  << " Demo-Cafe "
                                                  << "https://pos.example.com|demo-cafe";
        QTest::newRow("origin alone") << "https://pos.example.com"
                                      << "demo-cafe"
                                      << "https://pos.example.com|demo-cafe";
        QTest::newRow("default port") << "https://pos.example.com:443/"
                                      << "demo-cafe"
                                      << "https://pos.example.com|demo-cafe";
        QTest::newRow("other port") << "https://pos.example.com:8443/"
                                    << "demo-cafe"
                                    << "https://pos.example.com:8443|demo-cafe";
        QTest::newRow("not a URL") << " Some Server "
                                   << "X"
                                   << "some server|x";
    }

    void venueKeyIsTheLowerCaseOriginAndSlug() {
        QFETCH(QString, base);
        QFETCH(QString, slug);
        QFETCH(QString, key);
        QCOMPARE(OfflineStaffPinVault::venueKey(base, slug), key);
    }

    // Entries written by an independent implementation of the derivation are read by ours.
    void verifiesEntriesWrittenByAnotherImplementation() {
        QProcess python;
        python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import base64, hashlib, json, os, sys
salt = os.urandom(16)
digest = hashlib.pbkdf2_hmac("sha256", b"2468", salt, 200000)
entry = {"salt": base64.b64encode(salt).decode(), "hash": base64.b64encode(digest).decode(),
         "iterations": 200000, "accepted_at": sys.argv[1]}
print(json.dumps({sys.argv[2]: {"entries": [entry], "failures": 0}}))
)"),
                                                 _clock->now().addDays(-1).toString(Qt::ISODateWithMs),
                                                 OfflineStaffPinVault::venueKey(_backend->baseUrl(), kSlug)});
        QVERIFY(python.waitForFinished(30000));
        QCOMPARE(python.exitCode(), 0);
        auto store = std::make_shared<test::MemorySecureStore>();
        store->setValue(OfflineStaffPinVault::kStoreKey, QString::fromUtf8(python.readAllStandardOutput()));
        OfflineStaffPinVault vault(store, _clock);

        const auto right = test::await(vault.verify(_backend->baseUrl(), kSlug, "2468"));
        QVERIFY(std::holds_alternative<OfflinePinAccepted>(right));
        const auto wrong = test::await(vault.verify(_backend->baseUrl(), kSlug, "2469"));
        QCOMPARE(std::get<OfflinePinWrong>(wrong).triesLeft, 4);
    }

    // The backend down: wrong PINs count down, the fifth locks for 5 minutes, a right PIN during
    // the lock is still refused, and the lock outlives the process (a new vault over the same
    // keystore). No form of the PIN reaches the keystore or the log.
    void offlineLockOutSurvivesARestart() {
        test::LogCapture log;
        auto store = std::make_shared<KeychainSecureStore>(
            QStringLiteral("vostrel-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
        const QString base = _backend->baseUrl();
        {
            StaffPinGate gate(std::make_unique<OfflineStaffPinVault>(store, _clock), options());
            QCOMPARE(messageOf(test::await(gate.check(true, "1234", base, kSlug))),
                     QStringLiteral("accepted"));
            QVERIFY(test::await(gate.canCheckOffline(base, kSlug)));

            _backend->addFault(serverDown());
            const QStringList expected = {
                "Wrong PIN (offline check). 4 tries left.", "Wrong PIN (offline check). 3 tries left.",
                "Wrong PIN (offline check). 2 tries left.", "Wrong PIN (offline check). 1 tries left.",
                "Too many wrong PINs. Try again in 5 min, or connect to the internet."};
            for (const QString& message : expected) {
                QCOMPARE(messageOf(test::await(gate.check(true, "9999", base, kSlug))), message);
            }
            QCOMPARE(messageOf(test::await(gate.check(true, "1234", base, kSlug))), expected.last());
        }

        _clock->advance(std::chrono::seconds(200));
        StaffPinGate restarted(std::make_unique<OfflineStaffPinVault>(store, _clock), options());
        QCOMPARE(messageOf(test::await(restarted.check(true, "1234", base, kSlug))),
                 QStringLiteral("Too many wrong PINs. Try again in 2 min, or connect to the internet."));
        _clock->advance(std::chrono::seconds(101));
        QCOMPARE(messageOf(test::await(restarted.check(true, "1234", base, kSlug))),
                 QStringLiteral("accepted offline"));

        const std::optional<QString> stored = test::await(store->read(OfflineStaffPinVault::kStoreKey));
        QVERIFY(stored.has_value());
        QVERIFY(!stored->contains("1234"));
        for (const auto level : {DiagnosticLineLevel::debug, DiagnosticLineLevel::info,
                                 DiagnosticLineLevel::warning, DiagnosticLineLevel::error}) {
            QVERIFY(!log.lines(level).join('\n').contains("1234"));
            QVERIFY(!log.lines(level).join('\n').contains("9999"));
        }
        QVERIFY(log.lines(DiagnosticLineLevel::warning).contains("Staff PIN server unreachable"));
        test::await(store->remove(OfflineStaffPinVault::kStoreKey));
    }

    // Which failures of the backend let the offline check answer.
    void onlyAnUnreachableServerFallsBackOffline_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("allowOffline");
        QTest::addColumn<QString>("message");
        QTest::newRow("503, offline allowed") << 503 << true << "accepted offline";
        QTest::newRow("503, online only")
            << 503 << false << "No connection to the server. Connect to the internet and try again.";
        QTest::newRow("400 is an answer") << 400 << true << "";
        QTest::newRow("404 is an answer") << 404 << true << "";
    }

    void onlyAnUnreachableServerFallsBackOffline() {
        QFETCH(int, status);
        QFETCH(bool, allowOffline);
        QFETCH(QString, message);
        auto store = std::make_shared<test::MemorySecureStore>();
        StaffPinGate gate(cheapVault(store), options());
        const QString base = _backend->baseUrl();
        QCOMPARE(messageOf(test::await(gate.check(true, "1234", base, kSlug))), QStringLiteral("accepted"));

        _backend->addFault({"POST", "/api/agent/venue/*", status, R"({"message":"No."})", 0,
                            fakes::SimFault::Action::answer, -1});
        const QString answer = messageOf(test::await(gate.check(allowOffline, "1234", base, kSlug)));
        if (message.isEmpty()) {
            QVERIFY2(answer != "accepted offline" && answer != "accepted", qPrintable(answer));
        } else {
            QCOMPARE(answer, message);
        }
    }

    void aRefusedPinStopsWorkingOffline() {
        auto store = std::make_shared<test::MemorySecureStore>();
        StaffPinGate gate(cheapVault(store), options());
        const QString base = _backend->baseUrl();
        QCOMPARE(messageOf(test::await(gate.check(true, "1234", base, kSlug))), QStringLiteral("accepted"));

        _backend->mergeVenue(Json{{"staff", Json::array({Json{{"name", "Ayu"}, {"pin", "5678"}}})}});
        QCOMPARE(messageOf(test::await(gate.check(true, "1234", base, kSlug))),
                 QStringLiteral("PIN was not accepted"));
        QVERIFY(!test::await(gate.canCheckOffline(base, kSlug)));

        _backend->addFault(serverDown());
        QCOMPARE(messageOf(test::await(gate.check(true, "1234", base, kSlug))),
                 QStringLiteral("No connection to the server. This tablet has no saved staff PIN yet, so "
                                "connect to the internet once."));
    }

    void keepsTheFiveNewestLivePins() {
        auto store = std::make_shared<test::MemorySecureStore>();
        OfflineStaffPinVault vault(store, _clock, 2);
        const QString base = _backend->baseUrl();
        test::await(vault.remember(base, kSlug, "0000"));
        _clock->advance(std::chrono::hours(24 * 89));
        QVERIFY(test::await(vault.hasUsablePin(base, kSlug)));
        _clock->advance(std::chrono::hours(25));
        // Accepted 90 days and an hour ago: never used, and dropped by the next remember.
        QVERIFY(!test::await(vault.hasUsablePin(base, kSlug)));
        QVERIFY(
            std::holds_alternative<OfflinePinUnavailable>(test::await(vault.verify(base, kSlug, "0000"))));

        for (const char* pin : {"1111", "2222", "3333", "4444", "5555", "6666"}) {
            test::await(vault.remember(base, kSlug, pin));
            _clock->advance(std::chrono::minutes(1));
        }
        test::await(vault.remember(base, kSlug, "2222")); // accepted again: newest now
        const Json all = Json::parse(store->value(OfflineStaffPinVault::kStoreKey)->toStdString());
        QCOMPARE(all[OfflineStaffPinVault::venueKey(base, kSlug).toStdString()]["entries"].size(), size_t(5));
        for (const char* pin : {"2222", "3333", "4444", "5555", "6666"}) {
            QVERIFY2(std::holds_alternative<OfflinePinAccepted>(test::await(vault.verify(base, kSlug, pin))),
                     pin);
        }
        QVERIFY(std::holds_alternative<OfflinePinWrong>(test::await(vault.verify(base, kSlug, "1111"))));
    }

    // A store that cannot be read leaves the online path alone and makes offline checks unavailable.
    void aBrokenStoreOnlyTakesTheOfflineCheckAway() {
        auto store = std::make_shared<test::MemorySecureStore>();
        store->setValue(OfflineStaffPinVault::kStoreKey, "[not json");
        StaffPinGate gate(cheapVault(store), options());
        const QString base = _backend->baseUrl();
        QVERIFY(!test::await(gate.canCheckOffline(base, kSlug)));
        store->setFailing(test::MemorySecureStore::Operation::write);
        QCOMPARE(messageOf(test::await(gate.check(true, "1234", base, kSlug))), QStringLiteral("accepted"));
        store->setFailing(test::MemorySecureStore::Operation::read);
        QVERIFY(!test::await(gate.canCheckOffline(base, kSlug)));
        _backend->addFault(serverDown());
        QCOMPARE(
            messageOf(test::await(gate.check(true, "1234", base, kSlug))),
            QStringLiteral("No connection to the server, and this tablet cannot check the PIN offline."));
    }

    void pinLengthComesFromTheBackendThenFromTheVault() {
        auto store = std::make_shared<test::MemorySecureStore>();
        StaffPinGate gate(cheapVault(store), options());
        const QString base = _backend->baseUrl();
        _backend->mergeVenue(Json{{"venue", {{"pos_pin_length", 4}}}});
        QCOMPARE(test::await(gate.pinLength(base, kSlug)), std::optional<int>(4));
        _backend->addFault(serverDown());
        QCOMPARE(test::await(gate.pinLength(base, kSlug)), std::optional<int>(4));
        QCOMPARE(test::await(gate.pinLength(base, "other-venue")), std::optional<int>());
    }

private:
    ApiClientOptions options() const {
        ApiClientOptions options;
        options.extraCaCertificates = {_backend->certificateAuthority().caCertificate()};
        return options;
    }

    // Entries of few iterations: the rules, not the cost, are under test.
    std::unique_ptr<OfflineStaffPinVault> cheapVault(std::shared_ptr<SecureStore> store) {
        return std::make_unique<OfflineStaffPinVault>(store, _clock, 2);
    }

    static fakes::SimFault serverDown() {
        return {"",  "/api/agent/venue/*",
                503, R"({"message":"Service Unavailable"})",
                0,   fakes::SimFault::Action::answer,
                -1};
    }

    std::shared_ptr<test::ManualClock> _clock;
    std::unique_ptr<fakes::SimulatedVenueBackend> _backend;
};

QTEST_GUILESS_MAIN(TestStaffPinGate)
#include "tst_staff_pin_gate.moc"
