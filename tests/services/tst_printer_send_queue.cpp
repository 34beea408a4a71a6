#include "services/printing/printer_send_queue.h"
#include "services/printing/settlement.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

#include <stdexcept>

using namespace vostrel;

namespace {

// An operation that notes when it starts and ends and ends only when its gate is settled, with
// the gate's error when it has one.
QCoro::Task<int> gated(QStringList* log, QString name, std::shared_ptr<Settlement> gate, int value) {
    log->append(QStringLiteral("start ") + name);
    auto opened = waitSettled(gate);
    co_await std::move(opened);
    log->append(QStringLiteral("end ") + name);
    if (gate->error()) {
        std::rethrow_exception(gate->error());
    }
    co_return value;
}

} // namespace

class TestPrinterSendQueue : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void oneAtATimePerPrinterInOrderAndPrintersInParallel() {
        PrinterSendQueue queue;
        QStringList log;
        auto gateA1 = std::make_shared<Settlement>();
        auto gateA2 = std::make_shared<Settlement>();
        auto gateA3 = std::make_shared<Settlement>();
        auto gateB1 = std::make_shared<Settlement>();
        const QString a = QStringLiteral("tcp:10.0.0.5:9100");
        const QString b = QStringLiteral("tcp:10.0.0.6:9100");

        auto a1 = queue.run(a, [&log, gateA1] { return gated(&log, QStringLiteral("a1"), gateA1, 1); });
        auto a2 = queue.run(a, [&log, gateA2] { return gated(&log, QStringLiteral("a2"), gateA2, 2); });
        auto a3 = queue.run(a, [&log, gateA3] { return gated(&log, QStringLiteral("a3"), gateA3, 3); });
        auto b1 = queue.run(b, [&log, gateB1] { return gated(&log, QStringLiteral("b1"), gateB1, 10); });

        // The second printer does not wait for the first.
        QCOMPARE(log, (QStringList{QStringLiteral("start a1"), QStringLiteral("start b1")}));
        gateA3->settle();
        gateB1->settle();
        QCOMPARE(test::await(std::move(b1)), 10);
        QVERIFY(!log.contains(QStringLiteral("start a3")));

        // A failure goes to its own caller only; the next in line still runs, in queue order even
        // though a later one was ready first.
        gateA1->settle(std::make_exception_ptr(std::runtime_error("paper jam")));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, test::await(std::move(a1)));
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("start a2")), 5000);
        QVERIFY(!log.contains(QStringLiteral("start a3")));
        gateA2->settle();
        QCOMPARE(test::await(std::move(a2)), 2);
        QCOMPARE(test::await(std::move(a3)), 3);

        QCOMPARE(log, (QStringList{QStringLiteral("start a1"), QStringLiteral("start b1"),
                                   QStringLiteral("end b1"), QStringLiteral("end a1"),
                                   QStringLiteral("start a2"), QStringLiteral("end a2"),
                                   QStringLiteral("start a3"), QStringLiteral("end a3")}));
        QVERIFY(queue.busyKeys().isEmpty());
    }

    void anOperationThatThrowsAtOnceDoesNotBlockItsPrinter() {
        PrinterSendQueue queue;
        const QString key = QStringLiteral("bt:00:11:22:33:44:55");

        auto failing = queue.run(key, []() -> QCoro::Task<> { throw std::runtime_error("no port"); });
        auto next = queue.run(key, []() -> QCoro::Task<int> { co_return 7; });

        QVERIFY_THROWS_EXCEPTION(std::runtime_error, test::await(std::move(failing)));
        QCOMPARE(test::await(std::move(next)), 7);
        QVERIFY(queue.busyKeys().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPrinterSendQueue)
#include "tst_printer_send_queue.moc"
