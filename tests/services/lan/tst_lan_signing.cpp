// The signing rules against digests worked out by an independent script, and the pure checks on
// what other stations send: the relay path, the captain address and numbers from the wire.
#include "services/lan/lan_call_op.h"
#include "services/lan/lan_floor_coordinator.h"
#include "services/lan/lan_signing.h"
#include "services/lan/lan_sync_service.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace vostrel;
namespace ls = vostrel::lansigning;

namespace {

// The é gives the secret UTF-8 bytes that differ from its Latin-1 bytes, so the fixed digests
// below only match a signer that keys on UTF-8.
const QString kSecret = QStringLiteral("s\u00e9cret");
// Thirty-two hex characters; the request rows below each change one of them to get a different
// nonce.
const QByteArray kNonce = "00112233445566778899aabbccddeeff";
// Compact JSON; the body is signed byte for byte, as the row with one more space shows.
const QByteArray kBody = R"({"device_id":"crew-1","table_id":7})";

} // namespace

class TestLanSigning : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void digestsMatchTheRules() {
        // Digests come back as lowercase hex text of 64 characters, the form that sameSignature
        // compares against.
        QCOMPARE(ls::bodyHash(kBody),
                 QByteArray("d8a68adee80ebc6e6b1bcf736dbf26b0022921bca5a25e47c1f7dbd014b00d4a"));
        QCOMPARE(ls::bodyHash(""),
                 QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
        // The key is the secret's UTF-8 bytes.
        QCOMPARE(ls::requestSignature(kSecret, "claim", "1772352000000", kNonce, kBody),
                 QByteArray("b6b61db4d878553ed83f9e18303fb4f6ed2c71cea1bf2af812ba26bd172e2f17"));
        QCOMPARE(ls::responseSignature(kSecret, kNonce, R"({"granted":true})"),
                 QByteArray("89784466d137b9bd520cad6fb72a3ecf566271d30cd8d8e5282a3de2620ac758"));
        QCOMPARE(ls::skewSignature(kSecret, kNonce, "1772352000000"),
                 QByteArray("81e2acb4d7357f6ece8d8e1a9c01f3c3f069c2c86a68a2c1290661c5396a649a"));
    }

    // Each row changes one input of the reference request; any such change must give a signature
    // that does not match.
    void everyPartOfARequestIsSigned_data() {
        QTest::addColumn<QByteArray>("op");
        QTest::addColumn<QByteArray>("time");
        QTest::addColumn<QByteArray>("nonce");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("other op") << QByteArray("release") << QByteArray("1772352000000") << kNonce << kBody;
        QTest::newRow("other time") << QByteArray("claim") << QByteArray("1772352000001") << kNonce << kBody;
        // The same number with a leading zero is different text, so the time is signed as it is
        // written and not as a number.
        QTest::newRow("time written otherwise")
            << QByteArray("claim") << QByteArray("01772352000000") << kNonce << kBody;
        QTest::newRow("other nonce") << QByteArray("claim") << QByteArray("1772352000000")
                                     << QByteArray("00112233445566778899aabbccddeefe") << kBody;
        QTest::newRow("body with a space more")
            << QByteArray("claim") << QByteArray("1772352000000") << kNonce
            << QByteArray(R"({"device_id": "crew-1","table_id":7})");
    }

    void everyPartOfARequestIsSigned() {
        QFETCH(QByteArray, op);
        QFETCH(QByteArray, time);
        QFETCH(QByteArray, nonce);
        QFETCH(QByteArray, body);
        const QByteArray original = ls::requestSignature(kSecret, "claim", "1772352000000", kNonce, kBody);
        QVERIFY(!ls::sameSignature(ls::requestSignature(kSecret, op, time, nonce, body), original));
        // Signing the unchanged inputs again matches, so the signature depends only on its inputs.
        QVERIFY(ls::sameSignature(ls::requestSignature(kSecret, "claim", "1772352000000", kNonce, kBody),
                                  original));
    }

    void labelsKeepSignaturesApart() {
        // The same secret and nonce never give the same text for a request, an answer or a skew answer.
        const QByteArray body = "x";
        // The same secret, nonce and body signed as an answer and as a skew answer must still
        // differ.
        QVERIFY(ls::responseSignature(kSecret, kNonce, body) != ls::skewSignature(kSecret, kNonce, body));
        QVERIFY(ls::kRequestLabel != ls::kResponseLabel);
    }

    // Comparison is exact on bytes: case matters, a prefix does not match, and two empty values
    // never count as the same.
    void comparing_data() {
        QTest::addColumn<QByteArray>("given");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("same");
        QTest::newRow("equal") << QByteArray("abc123") << QByteArray("abc123") << true;
        QTest::newRow("last character") << QByteArray("abc123") << QByteArray("abc124") << false;
        QTest::newRow("prefix") << QByteArray("abc") << QByteArray("abc123") << false;
        QTest::newRow("upper case hex") << QByteArray("ABC123") << QByteArray("abc123") << false;
        QTest::newRow("empty expected matches nothing") << QByteArray() << QByteArray() << false;
    }

    void comparing() {
        QFETCH(QByteArray, given);
        QFETCH(QByteArray, expected);
        QFETCH(bool, same);
        QCOMPARE(ls::sameSignature(given, expected), same);
    }

    void emptySecretSignsNothing() {
        // With no secret nothing is signed, and an empty signature never matches, not even another
        // empty one.
        QVERIFY(ls::requestSignature(QString(), "claim", "1", kNonce, kBody).isEmpty());
        QVERIFY(ls::responseSignature(QString(), kNonce, kBody).isEmpty());
        QVERIFY(!ls::sameSignature("", ls::responseSignature(QString(), kNonce, kBody)));
    }

    // Wire names are matched exactly, so a different case or a trailing slash is refused, and
    // lanCallOpWire gives back the same text that lanCallOpFromWire reads.
    void opWireNames() {
        QCOMPARE(lanCallOpFromWire("outbox_put"), std::optional(LanCallOp::outboxPut));
        QCOMPARE(lanCallOpFromWire("handover_status"), std::optional(LanCallOp::handoverStatus));
        QCOMPARE(QByteArray(lanCallOpWire(LanCallOp::handoverRequest).data()),
                 QByteArray("handover_request"));
        QVERIFY(!lanCallOpFromWire("Health"));
        QVERIFY(!lanCallOpFromWire("health/"));
        QVERIFY(!lanCallOpFromWire(""));
    }

    // Only the form /<slug>/pos/offline-{orders,payments,actions}/sync is allowed, with exactly
    // one slug segment such as "cafe-12_b". Nothing may follow "sync", "..", an empty slug or a
    // prefix is refused, and case matters.
    void relayPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("orders") << "/cafe-12_b/pos/offline-orders/sync" << true;
        QTest::newRow("payments") << "/cafe/pos/offline-payments/sync" << true;
        QTest::newRow("actions") << "/cafe/pos/offline-actions/sync" << true;
        QTest::newRow("other middle") << "/cafe/pos/offline-refunds/sync" << false;
        QTest::newRow("two slug segments") << "/a/b/pos/offline-orders/sync" << false;
        QTest::newRow("no slug") << "//pos/offline-orders/sync" << false;
        QTest::newRow("query") << "/cafe/pos/offline-orders/sync?x=1" << false;
        QTest::newRow("trailing slash") << "/cafe/pos/offline-orders/sync/" << false;
        QTest::newRow("trailing line feed") << "/cafe/pos/offline-orders/sync\n" << false;
        QTest::newRow("prefix before") << "http://evil/cafe/pos/offline-orders/sync" << false;
        QTest::newRow("dot segment slug") << "/../pos/offline-orders/sync" << false;
        QTest::newRow("upper case") << "/cafe/POS/offline-orders/sync" << false;
    }

    void relayPath() {
        QFETCH(QString, path);
        QFETCH(bool, allowed);
        QCOMPARE(lanRelayPathAllowed(path), allowed);
    }

    // Only a bare host is accepted; the caller adds the port, and the op's wire name goes under
    // /lan/. An IPv6 address gets brackets, and input with a port, user, path, scheme or space, or
    // an empty one, gives no URL.
    void captainUrlIsBuiltFromParts_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("url");
        QTest::newRow("IPv4") << "192.168.1.20"
                              << "http://192.168.1.20:9189/lan/claim";
        QTest::newRow("host name") << "kasir-1.local"
                                   << "http://kasir-1.local:9189/lan/claim";
        QTest::newRow("IPv6") << "fd00::2"
                              << "http://[fd00::2]:9189/lan/claim";
        QTest::newRow("with a port") << "10.0.0.2:80"
                                     << "";
        QTest::newRow("with a user") << "crew@evil.example"
                                     << "";
        QTest::newRow("with a path") << "evil.example/x?"
                                     << "";
        QTest::newRow("with a scheme") << "http://evil.example"
                                       << "";
        QTest::newRow("with a space") << "evil example"
                                      << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void captainUrlIsBuiltFromParts() {
        QFETCH(QString, address);
        QFETCH(QString, url);
        const std::optional<QUrl> built = LanSyncService::captainUrl(address, 9189, LanCallOp::claim);
        QCOMPARE(built ? built->toString() : QString(), url);
    }

    // Accepted are non-negative integers, decimal digit text and whole floats up to
    // 9007199254740991 (2^53 − 1, the largest integer a double holds exactly). Anything larger,
    // fractional, negative, signed or padded text, or a boolean is refused.
    void wireIntegers_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("value");
        QTest::newRow("integer") << QByteArray("12") << qint64(12);
        QTest::newRow("decimal text") << QByteArray("\"12\"") << qint64(12);
        QTest::newRow("whole float") << QByteArray("12.0") << qint64(12);
        QTest::newRow("largest exact") << QByteArray("9007199254740991") << qint64(9007199254740991);
        QTest::newRow("fraction") << QByteArray("12.5") << qint64(-1);
        QTest::newRow("negative") << QByteArray("-3") << qint64(-1);
        QTest::newRow("past exact") << QByteArray("9007199254740992") << qint64(-1);
        QTest::newRow("huge unsigned") << QByteArray("18446744073709551615") << qint64(-1);
        QTest::newRow("huge float") << QByteArray("1e300") << qint64(-1);
        QTest::newRow("text with sign") << QByteArray("\"+12\"") << qint64(-1);
        QTest::newRow("text with space") << QByteArray("\" 12\"") << qint64(-1);
        QTest::newRow("long text") << QByteArray("\"99999999999999999999\"") << qint64(-1);
        QTest::newRow("boolean") << QByteArray("true") << qint64(-1);
    }

    void wireIntegers() {
        QFETCH(QByteArray, json);
        QFETCH(qint64, value);
        const std::optional<qint64> read = lanWireInteger(nlohmann::ordered_json::parse(json.toStdString()));
        // -1 stands for "no value"; that works because a negative number is never returned, as the
        // "negative" row shows.
        QCOMPARE(read.value_or(-1), value);
    }
};

QTEST_GUILESS_MAIN(TestLanSigning)
#include "tst_lan_signing.moc"
