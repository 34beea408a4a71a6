// The LAN protocol's and the cash recycler's small records: their JSON forms and when they count.
#include "config/cash_machine_config.h"
#include "config/config_decode_exception.h"
#include "config/lan_sync_config.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace vostrel;
using Json = nlohmann::ordered_json;

namespace {

// ordered_json keeps the insertion order of keys and dump is compact, so string comparisons also
// check the order in which toJson writes members.
QString dump(const Json& json) {
    return QString::fromStdString(json.dump());
}

QString lanRoundTrip(const QString& stored) {
    const auto config = LanSyncConfig::fromJson(Json::parse(stored.toStdString()));
    // "none" stands for a stored value that fromJson rejects, so rejection can sit in the same
    // data table as a written form.
    return config.has_value() ? dump(config->toJson()) : QStringLiteral("none");
}

} // namespace

class TestLanAndCashMachineConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void lanJson_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("written");
        // The input keys are in reverse; the output always follows role, token, crew_tokens,
        // device_id, device_label, captain_address, captain_label.
        QTest::newRow("everything, in key order")
            << R"({"captain_label":"Kasir 1","captain_address":"10.0.0.2:9189","device_label":"Kasir 2",)"
               R"("device_id":"d2","crew_tokens":{"d3":"t3","d4":"t4"},"token":"t","role":"crew"})"
            << R"({"role":"crew","token":"t","crew_tokens":{"d3":"t3","d4":"t4"},"device_id":"d2",)"
               R"("device_label":"Kasir 2","captain_address":"10.0.0.2:9189","captain_label":"Kasir 1"})";
        // An empty crew_tokens object and a null device_label are both left out when written.
        QTest::newRow("optional members left out")
            << R"({"role":"captain","token":"t","device_id":"d1","crew_tokens":{},"device_label":null})"
            << R"({"role":"captain","token":"t","device_id":"d1"})";
        // An unrecognised role such as "admiral" reads as off, as does a missing role in the rows
        // below.
        QTest::newRow("unknown or missing role is off")
            << R"({"role":"admiral","token":"t","device_id":"d1"})"
            << R"({"role":"off","token":"t","device_id":"d1"})";
        // Only string values are kept: the number under d3 and the null under d5 are dropped,
        // while d4 survives.
        QTest::newRow("crew tokens that are not text are skipped")
            << R"({"token":"t","device_id":"d1","crew_tokens":{"d3":7,"d4":"t4","d5":null}})"
            << R"({"role":"off","token":"t","crew_tokens":{"d4":"t4"},"device_id":"d1"})";
        QTest::newRow("empty crew tokens are no secret and are dropped")
            << R"({"role":"captain","token":"t","device_id":"d1","crew_tokens":{"d3":"","d4":"t4"}})"
            << R"({"role":"captain","token":"t","crew_tokens":{"d4":"t4"},"device_id":"d1"})";
        // These three rows are rejected outright: a token that is not a string, no device_id, or a
        // top-level array.
        QTest::newRow("token not text") << R"({"token":7,"device_id":"d1"})"
                                        << "none";
        QTest::newRow("no device id") << R"({"token":"t"})"
                                      << "none";
        QTest::newRow("not an object") << R"(["t","d1"])"
                                       << "none";
    }

    void lanJson() {
        QFETCH(QString, stored);
        QFETCH(QString, written);
        QCOMPARE(lanRoundTrip(stored), written);
    }

    void lanActiveAndCaptain_data() {
        QTest::addColumn<LanRole>("role");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("deviceId");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("captain");
        // A config is active only with a role other than off, a non-empty token and a non-empty
        // device id; it is captain only when active with role captain.
        QTest::newRow("captain") << LanRole::captain << "t"
                                 << "d" << true << true;
        QTest::newRow("crew") << LanRole::crew << "t"
                              << "d" << true << false;
        QTest::newRow("off") << LanRole::off << "t"
                             << "d" << false << false;
        QTest::newRow("captain without token") << LanRole::captain << ""
                                               << "d" << false << false;
        QTest::newRow("captain without device id") << LanRole::captain << "t"
                                                   << "" << false << false;
    }

    void lanActiveAndCaptain() {
        QFETCH(LanRole, role);
        QFETCH(QString, token);
        QFETCH(QString, deviceId);
        const LanSyncConfig config({.role = role, .token = token, .deviceId = deviceId});
        QTEST(config.isActive(), "active");
        QTEST(config.isCaptain(), "captain");
    }

    void cashMachineJsonNeverHoldsThePassword() {
        const CashMachineConfig config({.host = QStringLiteral("10.0.0.9"),
                                        .port = 8443,
                                        .username = QStringLiteral("operator"),
                                        .password = QStringLiteral("hunter2"),
                                        .deviceName = QStringLiteral("CI-10")});
        // The password is absent from the JSON, and smallest_dispensable_face_value appears only
        // when set, as the next case shows.
        QCOMPARE(
            dump(config.toJson()),
            QStringLiteral(R"({"host":"10.0.0.9","port":8443,"username":"operator","device_name":"CI-10"})"));

        // Everything else keeps its default: empty strings and port 443.
        const CashMachineConfig withFaceValue({.smallestDispensableFaceValue = 1000});
        QCOMPARE(dump(withFaceValue.toJson()),
                 QStringLiteral(R"({"host":"","port":443,"username":"","device_name":"",)"
                                R"("smallest_dispensable_face_value":1000})"));

        // The password is supplied separately to fromJson; together with the JSON it rebuilds an
        // equal config.
        const CashMachineConfig read =
            CashMachineConfig::fromJson(config.toJson(), QStringLiteral("hunter2"));
        QCOMPARE(read, config);
    }

    void cashMachineReadsDefaults() {
        const CashMachineConfig config = CashMachineConfig::fromJson(
            Json::parse(R"({"host":"h","port":"x","smallest_dispensable_face_value":"5"})"));
        QCOMPARE(config.port(), 443);
        QCOMPARE(config.password(), QString());
        QCOMPARE(config.smallestDispensableFaceValue(), std::nullopt);
        // A fractional port is truncated: 8443.6 reads as 8443.
        QCOMPARE(CashMachineConfig::fromJson(Json::parse(R"({"port":8443.6})")).port(), 8443);
        // A non-object throws ConfigDecodeException, whereas LanSyncConfig::fromJson returns
        // nothing for the same input.
        QVERIFY_THROWS_EXCEPTION(ConfigDecodeException, CashMachineConfig::fromJson(Json::parse("[]")));
    }

    void cashMachineUsable_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("username");
        QTest::addColumn<bool>("usable");
        // Usable needs a non-empty host, a non-empty username and a port above zero; a password is
        // not needed.
        QTest::newRow("complete") << "10.0.0.9" << 443 << "operator" << true;
        QTest::newRow("no host") << "" << 443 << "operator" << false;
        QTest::newRow("no username") << "10.0.0.9" << 443 << "" << false;
        QTest::newRow("port zero") << "10.0.0.9" << 0 << "operator" << false;
        QTest::newRow("negative port") << "10.0.0.9" << -1 << "operator" << false;
    }

    void cashMachineUsable() {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, username);
        QTEST(CashMachineConfig({.host = host, .port = port, .username = username}).isUsable(), "usable");
        // hasPassword is false for a default password and true for any non-empty one.
        QVERIFY(!CashMachineConfig({.host = host}).hasPassword());
        QVERIFY(CashMachineConfig({.password = QStringLiteral("p")}).hasPassword());
    }
};

QTEST_GUILESS_MAIN(TestLanAndCashMachineConfig)
#include "tst_lan_and_cash_machine_config.moc"
