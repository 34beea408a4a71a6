// ConfigStorage on the real Secret Service through KeychainSecureStore. The suite runs inside a
// D-Bus session with an unlocked gnome-keyring (scripts/with-session.sh).
#include "config/config_storage.h"
#include "config/keychain_secure_store.h"
#include "support/bounded_await.h"
#include "support/test_env.h"

#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace vostrel;
using test::awaitBounded;

namespace {

// Entries of the tests stay apart from a real installation's, should this run on a desktop.
const QString kService = QStringLiteral("com.vostrel.vostrel_agent.test");

// Each secret has a value unlike anything else the config holds, so secretsNeverReachThePlainFile
// can search the settings file's raw bytes for it without a false match.
const QString kAgentSecret = QStringLiteral("agent-secret-5f1c2e");
const QString kCashPassword = QStringLiteral("cash-password-9a7b");
const QString kLanToken = QStringLiteral("lan-token-3d4e");
const QString kCrewToken = QStringLiteral("crew-token-8c1f");

// The secure-store keys cleared before and after each test, so an entry written in one test can
// never satisfy a read in the next.
const QStringList kSecureKeys{QStringLiteral("agent_secret"), QStringLiteral("cash_machine_password"),
                              QStringLiteral("lan_sync_config"), QStringLiteral("local_ingest_token")};

// A full paired config with one printer binding; the tests compare it whole after a restart, so
// every field, the secret included, has to come back unchanged.
AgentConfig pairedConfig() {
    return AgentConfig(
        {.agentId = QStringLiteral("agent-7"),
         .agentSecret = kAgentSecret,
         .serverUrl = QStringLiteral("https://api.vostrel.id"),
         .pairingKey = QStringLiteral("PK-1234"),
         .venueName = QStringLiteral("Warung Kopi"),
         .bindings = {PrinterBinding({.id = QStringLiteral("b1"),
                                      .serviceAreaId = QStringLiteral("42"),
                                      .printer = PrinterConfig({.ip = QStringLiteral("10.0.0.5")})})}});
}

// Only the password varies, so the same host and username can be saved with a secret, with an
// empty one, and compared.
CashMachineConfig cashMachine(const QString& password) {
    return CashMachineConfig(
        {.host = QStringLiteral("10.0.0.9"), .username = QStringLiteral("op"), .password = password});
}

} // namespace

class TestKeychainConfigStorage : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _dir;
    std::shared_ptr<KeychainSecureStore> _secure;
    std::unique_ptr<ConfigStorage> _storage;

    // What the next start of the program would see: a new settings object and a new store.
    std::unique_ptr<ConfigStorage> restarted() const {
        // It uses the same settings directory and service name but a new KeychainSecureStore, so
        // what it loads has to come from the file and the keyring rather than from anything held
        // by _storage or _secure.
        return std::make_unique<ConfigStorage>(test::temporarySettings(*_dir),
                                               std::make_shared<KeychainSecureStore>(kService));
    }

    // Each key is removed unconditionally; this relies on remove succeeding for an absent entry,
    // which absentEntriesAreNotErrors checks.
    void removeTestEntries() {
        for (const QString& key : kSecureKeys) {
            awaitBounded(_secure->remove(key));
        }
    }

private Q_SLOTS:
    void initTestCase() {
        test::initTestEnvironment();
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            // It fails rather than skips, so a run without a session bus cannot pass silently.
            QFAIL("needs a D-Bus session with an unlocked Secret Service: run under scripts/with-session.sh");
        }
    }

    void init() {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        _secure = std::make_shared<KeychainSecureStore>(kService);
        _storage = std::make_unique<ConfigStorage>(test::temporarySettings(*_dir), _secure);
        // Entries are also cleared at the start, so leftovers from an earlier run that was
        // interrupted cannot make a load return a config.
        removeTestEntries();
    }

    void cleanup() {
        // Entries are removed while _secure still exists; the members are then released in the
        // reverse order of their creation.
        removeTestEntries();
        _storage.reset();
        _secure.reset();
        _dir.reset();
    }

    void absentEntriesAreNotErrors() {
        // A read of a key never written gives nullopt, removing it does not fail, and a second
        // write replaces the first value.
        QCOMPARE(awaitBounded(_secure->read(QStringLiteral("never_written"))), std::nullopt);
        awaitBounded(_secure->remove(QStringLiteral("never_written")));
        awaitBounded(_secure->write(QStringLiteral("agent_secret"), QStringLiteral("first")));
        awaitBounded(_secure->write(QStringLiteral("agent_secret"), QStringLiteral("second")));
        QCOMPARE(awaitBounded(_secure->read(QStringLiteral("agent_secret"))),
                 std::optional<QString>(QStringLiteral("second")));
    }

    void pairingSurvivesARestartAndClearForgetsIt() {
        const AgentConfig config = pairedConfig();
        awaitBounded(_storage->save(config));
        QCOMPARE(awaitBounded(restarted()->load()), std::optional<AgentConfig>(config));

        // clear has to reach both stores: the restarted load finds nothing, and the keychain no
        // longer holds the agent secret.
        awaitBounded(_storage->clear());
        QCOMPARE(awaitBounded(restarted()->load()), std::nullopt);
        QCOMPARE(awaitBounded(_secure->read(QStringLiteral("agent_secret"))), std::nullopt);
    }

    void ingestTokenIsKeptAcrossRestarts() {
        const QString token = awaitBounded(_storage->loadOrCreateLocalIngestToken());
        // The generated token is 48 characters long.
        QCOMPARE(token.size(), 48);
        // A second instance has to load the stored token instead of creating a new one.
        QCOMPARE(awaitBounded(restarted()->loadOrCreateLocalIngestToken()), token);
    }

    void cashMachinePasswordIsKeptAndForgotten() {
        awaitBounded(_storage->saveCashMachineConfig(cashMachine(kCashPassword)));
        QCOMPARE(awaitBounded(restarted()->loadCashMachineConfig()),
                 std::optional<CashMachineConfig>(cashMachine(kCashPassword)));

        // Saving an empty password must not leave the old one readable: the restarted load reports
        // an empty password.
        awaitBounded(_storage->saveCashMachineConfig(cashMachine(QString())));
        QCOMPARE(awaitBounded(restarted()->loadCashMachineConfig())->password(), QString());

        awaitBounded(_storage->forgetCashMachineConfig());
        QCOMPARE(awaitBounded(restarted()->loadCashMachineConfig()), std::nullopt);
        QCOMPARE(awaitBounded(_secure->read(QStringLiteral("cash_machine_password"))), std::nullopt);
    }

    // Every kind of secret is saved before the file is read, so one search covers them all.
    void secretsNeverReachThePlainFile() {
        awaitBounded(_storage->save(pairedConfig()));
        const LanSyncConfig lan({.role = LanRole::captain,
                                 .token = kLanToken,
                                 .crewTokens = {{QStringLiteral("d2"), kCrewToken}},
                                 .deviceId = QStringLiteral("d1")});
        awaitBounded(_storage->saveLanSyncConfig(lan));
        awaitBounded(_storage->saveCashMachineConfig(cashMachine(kCashPassword)));
        const QString ingestToken = awaitBounded(_storage->loadOrCreateLocalIngestToken());

        QFile file(_dir->filePath(QStringLiteral("settings.ini")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // This positive check shows the file read is the one ConfigStorage wrote, so the absence
        // checks below mean something.
        QVERIFY(bytes.contains("agent-7"));
        for (const QString& secret : {kAgentSecret, kCashPassword, kLanToken, kCrewToken, ingestToken}) {
            // The failure message names the secret found in the file.
            QVERIFY2(!bytes.contains(secret.toUtf8()), qPrintable(secret));
        }

        // Each of them is kept, in the secure store.
        const auto next = restarted();
        QCOMPARE(awaitBounded(next->load())->agentSecret(), kAgentSecret);
        QCOMPARE(awaitBounded(next->loadLanSyncConfig()), std::optional<LanSyncConfig>(lan));
        QCOMPARE(awaitBounded(next->loadCashMachineConfig())->password(), kCashPassword);
        QCOMPARE(awaitBounded(next->loadOrCreateLocalIngestToken()), ingestToken);
    }
};

QTEST_GUILESS_MAIN(TestKeychainConfigStorage)
#include "tst_keychain_config_storage.moc"
