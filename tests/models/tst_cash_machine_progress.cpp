/*
 * Checks how cash machine event XML is parsed into a CashMachineEvent and how
 * CashMachinePaymentProgress folds such events into one payment's state. Events come from
 * CashMachineEvent::parse, or are built by hand. They are merged into a progress started with the
 * amount due and a timestamp. merge can be called on a const progress and returns the updated
 * progress, which the tests read at once or assign back before merging the next event.
 */
#include "models/cash_machine_event.h"
#include "models/cash_machine_payment_progress.h"

#include <QtTest/QtTest>

using namespace vostrel;

namespace {

// A fixed timestamp, so the updated_at field in the JSON comparison is predictable.
const QDateTime kNow = QDateTime(QDate(2026, 12, 15), QTime(10, 0));

} // namespace

class TestCashMachineProgress : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Both EventNo and EventNumber are read as the event number. Any number, known or not, decides
    // the kind ahead of an element, and an unknown number gives other. Element names match
    // whatever their namespace prefix. The monitor element wins when both deposit elements appear.
    // Text that is not XML gives other with no number.
    void classifiesByNumberThenElement_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("number");
        QTest::newRow("number wins over element") << "<e><EventNo>84</EventNo><StatusChangeEvent/></e>"
                                                  << "dispenseDetails" << 84;
        QTest::newRow("unknown number") << "<e><EventNumber>7</EventNumber><StatusChangeEvent/></e>"
                                        << "other" << 7;
        QTest::newRow("element, any prefix") << "<n:e xmlns:n=\"u\"><n:eventPreparedChangeShortage/></n:e>"
                                             << "preparedChangeShortage" << -1;
        QTest::newRow("monitor before change")
            << "<e><eventDepositCountChange/><eventDepositCountMonitor/></e>"
            << "depositCountMonitor" << -1;
        QTest::newRow("garbage") << "not xml at all"
                                 << "other" << -1;
    }

    void classifiesByNumberThenElement() {
        QFETCH(QString, text);
        QFETCH(QString, kind);
        QFETCH(int, number);
        const CashMachineEvent event = CashMachineEvent::parse(text);
        QCOMPARE(cashMachineEventKindName(event.kind), kind);
        // -1 stands for no event number.
        QCOMPARE(event.eventNumber.value_or(-1), number);
    }

    void aDepositEventRaisesTheProgress() {
        const CashMachineEvent event =
            CashMachineEvent::parse("<BbxEventRequest><GlyCashierEvent devid=\"1\"><eventDepositCountMonitor>"
                                    "<Denomination cc=\"IDR\" fv=\"5000000\"><Piece>1</Piece></Denomination>"
                                    "<Denomination cc=\"IDR\" fv=\"abc\"><Piece>1</Piece></Denomination>"
                                    "<Denomination cc=\"IDR\" fv=\"2000000\"/></eventDepositCountMonitor>"
                                    "<MainAmount> 5000000 </MainAmount></GlyCashierEvent></BbxEventRequest>");
        QCOMPARE(event.deviceId, std::optional<int>(1));
        // The denomination with fv abc is dropped, leaving two, and the one without a Piece
        // element counts 0 pieces.
        QCOMPARE(event.deposited.size(), 2);
        QCOMPARE(event.deposited.at(1).pieces, 0);

        const auto progress = CashMachinePaymentProgress::start(80000, kNow).merge(event, kNow);
        // The value 5000000 in the event becomes a deposit of 50000, and 80000 minus 50000 leaves
        // 30000 remaining.
        QCOMPARE(progress.deposited(), std::optional<qint64>(50000));
        QCOMPARE(progress.remaining(), std::optional<qint64>(30000));
        QCOMPARE(progress.inserted().size(), 2);

        // A smaller total later does not lower the deposit.
        CashMachineEvent smaller;
        smaller.depositAmount = 1000000;
        // At the same scale the smaller total would be 10000, yet the merged progress still
        // reports 50000.
        QCOMPARE(progress.merge(smaller, kNow).deposited(), std::optional<qint64>(50000));
    }

    void cancelIsKeptAndBeatsCompleting() {
        auto progress = CashMachinePaymentProgress::start(50000, kNow);
        progress = progress.merge(
            CashMachineEvent::parse("<e><StatusChangeEvent><Code>5</Code></StatusChangeEvent></e>"), kNow);
        // The first status code sent marks the payment as completing, and the deposit then reads
        // as the full 50000 due.
        QVERIFY(progress.isCompleting());
        QCOMPARE(progress.deposited(), std::optional<qint64>(50000));
        progress = progress.merge(
            CashMachineEvent::parse("<e><StatusChangeEvent><Code>9</Code></StatusChangeEvent></e>"), kNow);
        // The next code cancels the payment, and cancelling clears completing.
        QVERIFY(progress.isCancelled());
        QVERIFY(!progress.isCompleting());
        progress = progress.merge(CashMachineEvent::parse("<e><Code>3</Code></e>"), kNow);
        // A Code outside StatusChangeEvent leaves the cancellation in place.
        QVERIFY(progress.isCancelled());
    }

    void jsonCarriesNullsForTheUnknown() {
        const auto progress = CashMachinePaymentProgress::start(50000, kNow);
        // A progress that has merged no events is empty, and every value it has not learned is
        // null in the JSON rather than 0.
        QVERIFY(progress.isEmpty());
        QCOMPARE(QString::fromStdString(progress.toJson().dump()),
                 QStringLiteral(
                     R"({"amount_due":50000,"deposited":null,"remaining":null,"surplus":null,)"
                     R"("is_covered":null,"change_given":null,"status_code":null,"inserted":[],"change":[],)"
                     R"("updated_at":"2026-12-15T10:00:00.000"})"));
    }
};

QTEST_GUILESS_MAIN(TestCashMachineProgress)
#include "tst_cash_machine_progress.moc"
