#include "data/mdns/dns_message.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace vostrel;

namespace {

template <std::size_t N>
QByteArray raw(const char (&bytes)[N]) {
    return QByteArray(bytes, N - 1);
}

// A response written by hand: one PTR answer, its SRV and A as additional records, every later
// name compressed into the earlier ones.
//   12  _printer._tcp.local          (question)
//   37  PTR -> "Bar.v2" + ptr(12)    (one label holding a dot)
//   ..  SRV  name ptr(49) port 515 target "tm-bar" + ptr(26 = "local")
//   ..  A    name ptr(to "tm-bar.local") 10.1.2.3
QByteArray sampleAnswer() {
    QByteArray m = raw("\x12\x34\x84\x00\x00\x01\x00\x01\x00\x00\x00\x02");
    m += raw("\x08_printer\x04_tcp\x05local\x00\x00\x0c\x00\x01"); // 12..36
    // PTR answer at 37: name ptr(12), type 12, class IN, ttl 120, rdlength 9
    m += raw("\xc0\x0c\x00\x0c\x00\x01\x00\x00\x00\x78\x00\x09");
    m += raw("\x06"
             "Bar.v2\xc0\x0c"); // instance name at 49
    // SRV: name ptr(49), type 33, cache-flush class, ttl 120, rdlength 6+7+2
    m += raw("\xc0\x31\x00\x21\x80\x01\x00\x00\x00\x78\x00\x0f");
    m += raw("\x00\x00\x00\x00\x02\x03");
    const int hostAt = int(m.size());
    m += raw("\x06tm-bar\xc0\x1a"); // "local" of the question, at 26
    // A: name ptr(host), type 1
    m += char(0xc0);
    m += char(hostAt);
    m += raw("\x00\x01\x80\x01\x00\x00\x00\x78\x00\x04\x0a\x01\x02\x03");
    return m;
}

} // namespace

class TestDnsMessage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void readsACompressedChain() {
        const auto message = parseDnsMessage(sampleAnswer());
        QVERIFY(message);
        QVERIFY(message->isResponse);
        QCOMPARE(message->id, 0x1234);
        QCOMPARE(message->records.size(), 3);
        const DnsRecord& ptr = message->records[0];
        QCOMPARE(ptr.type, quint16(DnsType::ptr));
        QCOMPARE(ptr.name, QStringList({"_printer", "_tcp", "local"}));
        QCOMPARE(ptr.target, QStringList({"Bar.v2", "_printer", "_tcp", "local"}));
        const DnsRecord& srv = message->records[1];
        QCOMPARE(srv.name, ptr.target);
        QCOMPARE(srv.port, 515);
        QCOMPARE(srv.target, QStringList({"tm-bar", "local"}));
        const DnsRecord& a = message->records[2];
        QCOMPARE(a.name, srv.target);
        QCOMPARE(a.address, QStringLiteral("10.1.2.3"));
        QCOMPARE(a.ttl, 120u);
    }

    // Any cut of a message is refused, never read past its end.
    void everyTruncationIsRefused() {
        const QByteArray whole = sampleAnswer();
        for (qsizetype length = 0; length < whole.size(); ++length) {
            QVERIFY2(!parseDnsMessage(whole.left(length)), qPrintable(QString::number(length)));
        }
    }

    void malformedNamesAreRefused_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("pointer to itself") << raw("\xc0\x0c");
        QTest::newRow("pointer forwards") << raw("\xc0\x20");
        QTest::newRow("label past the end") << raw("\x3f"
                                                   "abc");
        QTest::newRow("reserved label bits") << raw("\x40"
                                                    "a\x00");
    }

    void malformedNamesAreRefused() {
        QFETCH(QByteArray, name);
        QByteArray message = raw("\x00\x00\x84\x00\x00\x01\x00\x00\x00\x00\x00\x00");
        message += name + raw("\x00\x01\x00\x01");
        QVERIFY(!parseDnsMessage(message));
    }

    // Labels that point back into each other grow the name until the 255-byte cap ends it.
    void pointerLoopEndsAtTheNameCap() {
        QByteArray message = raw("\x00\x00\x84\x00\x00\x01\x00\x00\x00\x00\x00\x00");
        message += raw("\x01"
                       "a\xc0\x0c\x00\x01\x00\x01");
        QVERIFY(!parseDnsMessage(message));
    }

    void queryIsWrittenUncompressed() {
        const QByteArray query =
            encodeDnsQuery(7, dnsLabels(QStringLiteral("_pdl-datastream._tcp.local.")), DnsType::ptr);
        QCOMPARE(query, raw("\x00\x07\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00"
                            "\x0f_pdl-datastream\x04_tcp\x05local\x00\x00\x0c\x00\x01"));
        QVERIFY(sameDnsName({"TM", "LOCAL"}, {"tm", "local"}));
    }
};

QTEST_GUILESS_MAIN(TestDnsMessage)
#include "tst_dns_message.moc"
