/*
 * Table-driven checks of redactLogLine, which replaces secret values with [redacted], mobile
 * numbers starting 08 or +62 with [phone], sixteen-digit numbers with [number] and e-mail
 * addresses with [email], while look-alikes stay untouched; redactLogText is checked to do the
 * same across line breaks.
 */
#include "shared/log_redaction.h"

#include <QtTest/QTest>

using namespace vostrel;

class TestLogRedaction : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void redactsLine_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");

        // The whole token after "Bearer " is replaced, including its . - _ ~ + / = characters.
        QTest::newRow("bearer header") << QStringLiteral("GET /jobs Authorization: Bearer eyJ0.abc-DEF_~+/=")
                                       << QStringLiteral("GET /jobs Authorization: Bearer [redacted]");
        // Only the capitalised Bearer counts as a header.
        QTest::newRow("bearer is case-sensitive")
            << QStringLiteral("bearer abc is not a header") << QStringLiteral("bearer abc is not a header");
        // A password value ends at the semicolon, so the following key and value are kept.
        QTest::newRow("password up to semicolon") << QStringLiteral("login password=hunter2;next=1 done")
                                                  << QStringLiteral("login password=[redacted];next=1 done");
        // Inside JSON quotes only the value is replaced; the quotes stay.
        QTest::newRow("quoted json secret") << QStringLiteral(R"({"token": "abc123", "venue": 7})")
                                            << QStringLiteral(R"({"token": "[redacted]", "venue": 7})");
        // Secret names match in any case, after ':' or '=', and quoted values keep their quotes.
        QTest::newRow("secret names any case")
            << QStringLiteral("PIN: 1234, Passwd=x&Secret='y'")
            << QStringLiteral("PIN: [redacted], Passwd=[redacted]&Secret='[redacted]'");
        // A secret word inside a longer key name still triggers redaction of the value.
        QTest::newRow("word inside a longer key")
            << QStringLiteral("access_token=q1w2e3 ok") << QStringLiteral("access_token=[redacted] ok");
        // 08 followed by ten digits, twelve in all, is a phone number.
        QTest::newRow("mobile 08 and ten digits")
            << QStringLiteral("call 081234567890 now") << QStringLiteral("call [phone] now");
        QTest::newRow("mobile +62") << QStringLiteral("wa +6281234567890") << QStringLiteral("wa [phone]");
        // Digits joined to a dot, or to a hyphen inside a UUID, are not a phone number even in the
        // right shape.
        QTest::newRow("mobile after a dot")
            << QStringLiteral("version 1.081234567890") << QStringLiteral("version 1.081234567890");
        QTest::newRow("digits inside a job's uuid")
            << QStringLiteral("Job 602bd340-39e0-47dd-b3f1-f0888830543a: Not printed")
            << QStringLiteral("Job 602bd340-39e0-47dd-b3f1-f0888830543a: Not printed");
        // A UUID group that is exactly phone-shaped still stays, since it follows a hyphen.
        QTest::newRow("all-digit uuid group") << QStringLiteral("job 602bd340-39e0-47dd-b3f1-081234567890")
                                              << QStringLiteral("job 602bd340-39e0-47dd-b3f1-081234567890");
        // After a colon the same digits are redacted.
        QTest::newRow("mobile after a colon")
            << QStringLiteral("hp:081234567890") << QStringLiteral("hp:[phone]");
        // Exactly sixteen digits become [number]; the twelve- and twenty-digit rows below stay as
        // they are.
        QTest::newRow("sixteen digits")
            << QStringLiteral("card 4111111111111111 declined") << QStringLiteral("card [number] declined");
        QTest::newRow("twelve digits")
            << QStringLiteral("order 123456789012") << QStringLiteral("order 123456789012");
        QTest::newRow("twenty digits")
            << QStringLiteral("id 12345678901234567890") << QStringLiteral("id 12345678901234567890");
        // The full stop after the address is kept outside the replacement.
        QTest::newRow("e-mail") << QStringLiteral("receipt sent to ana.s@example.co.id.")
                                << QStringLiteral("receipt sent to [email].");
        // When a secret value is an address, the whole value becomes [redacted] and no [email]
        // appears.
        QTest::newRow("secret that is an e-mail")
            << QStringLiteral("secret=ana@example.com") << QStringLiteral("secret=[redacted]");
        // A formatter time line has digit runs and colons but nothing to replace.
        QTest::newRow("nothing to hide") << QStringLiteral("│ 09:00:00.000 (+0:00:01.000000)")
                                         << QStringLiteral("│ 09:00:00.000 (+0:00:01.000000)");
    }

    void redactsLine() {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QCOMPARE(redactLogLine(line), expected);
    }

    // redactLogText keeps empty lines and the final newline.
    void textKeepsItsLineBreaks() {
        QCOMPARE(redactLogText(QStringLiteral("a pin=1\n\nb 4111111111111111\n")),
                 QStringLiteral("a pin=[redacted]\n\nb [number]\n"));
    }
};

QTEST_GUILESS_MAIN(TestLogRedaction)
#include "tst_log_redaction.moc"
