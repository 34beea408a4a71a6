/*
 * Checks the rupiah text helpers through one table: each row formats its value when the data is
 * built, and writesAmounts only compares the result with the expected text. Grouping puts a dot
 * every three digits. formatIdr rounds half away from zero and puts the sign before "Rp". The
 * compact form switches to "jt" and "M" with one decimal that is left out when it is zero. The
 * machine form is tested on whole and non-whole amounts.
 */
#include "shared/rupiah_format.h"

#include <QtTest/QtTest>

#include <limits>

using namespace vostrel;

class TestRupiahFormat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writesAmounts_data() {
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        QTest::newRow("grouped") << groupDigits(1234567) << "1.234.567";
        QTest::newRow("grouped, short") << groupDigits(999) << "999";
        QTest::newRow("grouped, negative") << groupDigits(-5000) << "-5.000";
        // The lowest qint64 has no positive counterpart, yet all of its digits still come out
        // grouped.
        QTest::newRow("grouped, lowest")
            << groupDigits(std::numeric_limits<qint64>::min()) << "-9.223.372.036.854.775.808";
        QTest::newRow("idr, half rounds away") << formatIdr(1234567.5) << "Rp 1.234.568";
        QTest::newRow("idr, negative half") << formatIdr(-2.5) << "-Rp 3";
        QTest::newRow("idr, sign first") << formatIdr(-5000) << "-Rp 5.000";
        QTest::newRow("idr, zero") << formatIdr(0) << "Rp 0";
        QTest::newRow("idr, not a number") << formatIdr(std::nan("")) << "Rp 0";
        QTest::newRow("compact, below a million") << formatIdrCompact(999999) << "Rp 999.999";
        // 999999.6 rounds to 1000000, so the million unit applies.
        QTest::newRow("compact, rounds into a million") << formatIdrCompact(999999.6) << "Rp 1 jt";
        QTest::newRow("compact, 1.5 million") << formatIdrCompact(1500000) << "Rp 1.5 jt";
        QTest::newRow("compact, 2 million") << formatIdrCompact(2000000) << "Rp 2 jt";
        QTest::newRow("compact, 2.5 billion") << formatIdrCompact(2500000000.0) << "Rp 2.5 M";
        // 999999999 is 999.999999 jt, which rounds to 1000.0 jt and is therefore written one unit
        // up as 1 M.
        QTest::newRow("compact, unit after rounding") << formatIdrCompact(999999999) << "Rp 1 M";
        QTest::newRow("compact, 999.9 million") << formatIdrCompact(999940000) << "Rp 999.9 jt";
        // 1.25 million rounds away from zero to 1.3, and the sign stays in front of "Rp".
        QTest::newRow("compact, negative") << formatIdrCompact(-1250000) << "-Rp 1.3 jt";
        QTest::newRow("label, sign after") << rupiahLabel(-5000) << "Rp -5.000";
        // 150000 divided by 100 is the whole number 1500, which is written grouped. 12345 leaves a
        // remainder and is written as raw digits.
        QTest::newRow("machine, whole") << machineAmountDigits(150000) << "1.500";
        QTest::newRow("machine, not whole") << machineAmountDigits(12345) << "12345";
        QTest::newRow("machine label") << machineAmountLabel(1000000, "IDR") << "IDR 10.000";
    }

    void writesAmounts() {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }
};

QTEST_GUILESS_MAIN(TestRupiahFormat)
#include "tst_rupiah_format.moc"
