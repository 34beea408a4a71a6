#include "data/printers/tcp_printer_transport.h"
#include "shared/agent_exceptions.h"
#include "simulated_tcp_printer.h"
#include "support/test_env.h"

#include <QtNetwork/QTcpSocket>
#include <QtTest/QtTest>

using namespace vostrel;
using namespace std::chrono_literals;
using fakes::SimPrinterBehaviour;
using fakes::SimulatedTcpPrinter;

namespace {

// Far more than the loopback socket buffers hold once the printer's receive buffer is shrunk, so a
// printer that stops reading really stops the sender.
constexpr qsizetype kLargeJob = 32 * 1024 * 1024;

QByteArray jobOf(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = char('A' + i % 23);
    }
    return bytes;
}

// "ok", "printer: <message>" or "uncertain: <message>".
QString outcomeOf(QCoro::Task<>&& task) {
    try {
        test::await(std::move(task));
    } catch (const PrintOutcomeUncertainException& error) {
        return QStringLiteral("uncertain: ") + error.message();
    } catch (const PrinterException& error) {
        return QStringLiteral("printer: ") + error.message();
    }
    return QStringLiteral("ok");
}

enum class Setup { refuse, stall, resetAfterBytes };

} // namespace

Q_DECLARE_METATYPE(Setup)

class TestTcpPrinterTransport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void deliversEveryByteOnOneConnectionAndCloses() {
        SimulatedTcpPrinter printer;
        QVERIFY(printer.listen());
        const QByteArray job = jobOf(300 * 1024);

        QCOMPARE(outcomeOf(sendTcpPrint(QStringLiteral("127.0.0.1"), printer.port(), job)),
                 QStringLiteral("ok"));

        QTRY_COMPARE_WITH_TIMEOUT(printer.openConnectionCount(), 0, 5000);
        QCOMPARE(printer.connections().size(), 1);
        QCOMPARE(printer.connections().first().bytes, job);
        QVERIFY(!printer.connections().first().wasReset);
    }

    void slowReaderWithinTheDeadlineGetsTheWholeJob() {
        SimulatedTcpPrinter printer;
        printer.setReceiveBufferBytes(8192);
        printer.setDefaultBehaviour(SimPrinterBehaviour::slow(64 * 1024, 2ms));
        QVERIFY(printer.listen());
        const QByteArray job = jobOf(1024 * 1024);

        QCOMPARE(outcomeOf(sendTcpPrint(QStringLiteral("127.0.0.1"), printer.port(), job, 8s)),
                 QStringLiteral("ok"));

        QTRY_COMPARE_WITH_TIMEOUT(printer.allBytes().size(), job.size(), 5000);
        QCOMPARE(printer.allBytes(), job);
    }

    void failures_data() {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("expected"); // %1 stands for the printer's port

        QTest::newRow("refused: nothing left, plain failure")
            << Setup::refuse << QStringLiteral("printer: Cannot reach printer 127.0.0.1:%1 — ");
        QTest::newRow("stops reading: deadline, uncertain")
            << Setup::stall
            << QStringLiteral("uncertain: Printer 127.0.0.1:%1 took the connection but did not take all "
                              "bytes within 0.3 s");
        QTest::newRow("reset after 1000 bytes: uncertain, never a plain failure")
            << Setup::resetAfterBytes
            << QStringLiteral("uncertain: Printer 127.0.0.1:%1 broke the connection after taking ");
    }

    void failures() {
        QFETCH(Setup, setup);
        QFETCH(QString, expected);
        SimulatedTcpPrinter printer;
        printer.setReceiveBufferBytes(4096);
        QVERIFY(printer.listen());
        switch (setup) {
        case Setup::refuse:
            printer.refuseConnections();
            break;
        case Setup::stall:
            printer.setDefaultBehaviour(SimPrinterBehaviour::stalled());
            break;
        case Setup::resetAfterBytes:
            printer.setDefaultBehaviour(SimPrinterBehaviour::resetAfter(1000));
            break;
        }

        const QString outcome =
            outcomeOf(sendTcpPrint(QStringLiteral("127.0.0.1"), printer.port(), jobOf(kLargeJob), 300ms));

        QVERIFY2(outcome.startsWith(expected.arg(printer.port())), qPrintable(outcome));
        if (setup == Setup::resetAfterBytes) {
            QCOMPARE(printer.connections().size(), 1);
            QCOMPARE(printer.connections().first().bytes.size(), 1000);
            QVERIFY(printer.connections().first().wasReset);
        }
    }

    void simulatedPrinterAnswersTheStatusRequestEvenWhenSplit() {
        SimulatedTcpPrinter printer;
        QVERIFY(printer.listen());
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, printer.port());
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::ConnectedState, 5000);

        socket.write(QByteArray("\x1b@\x10", 3));
        QTRY_COMPARE_WITH_TIMEOUT(printer.allBytes().size(), 3, 5000);
        socket.write(QByteArray("\x04\x01", 2));
        QTRY_COMPARE_WITH_TIMEOUT(socket.bytesAvailable(), 1, 5000);
        QCOMPARE(socket.readAll(), QByteArray(1, char(0x12)));
    }
};

QTEST_GUILESS_MAIN(TestTcpPrinterTransport)
#include "tst_tcp_printer_transport.moc"
