// The simulator's cash recycler as the demo starts it: where it listens, its certificate, and a
// customer who pays each sale.
#include "data/cash/cash_machine_client.h"
#include "support/test_env.h"

#include <QtCore/QProcess>
#include <QtTest/QtTest>

using namespace vostrel;

// One simulator process started with --cash-machine serves the single test. initTestCase waits up
// to 10 s for its cash_machine_control_url line.
class TestVostrelSimCashMachine : public QObject {
    Q_OBJECT

private:
    QProcess _sim;
    QMap<QString, QString> _printed;

    // Splits each printed line at its first space into key and value, replacing any earlier value
    // of the same key.
    void readPrinted() {
        while (_sim.canReadLine()) {
            const QString line = QString::fromUtf8(_sim.readLine()).trimmed();
            const qsizetype space = line.indexOf(QLatin1Char(' '));
            _printed.insert(line.left(space), line.mid(space + 1));
        }
    }

private Q_SLOTS:
    void initTestCase() {
        test::initTestEnvironment();
        _sim.start(QStringLiteral(VOSTREL_SIM_EXECUTABLE), {QStringLiteral("--cash-machine")});
        QTRY_VERIFY_WITH_TIMEOUT(
            (readPrinted(), _printed.contains(QStringLiteral("cash_machine_control_url"))), 10000);
    }

    void cleanupTestCase() {
        _sim.terminate();
        // terminate asks the process to stop, and the wait must see it exit within 10 s.
        QVERIFY(_sim.waitForFinished(10000));
    }

    void aCustomerPaysEachSale() {
        // "127.0.0.1:PORT sha256=FP user=vostrel password=secret"
        const QStringList words = _printed.value(QStringLiteral("cash_machine")).split(u' ');
        QCOMPARE(words.size(), 4);
        const QStringList address = words[0].split(u':');
        // mid drops each field's label: 7 characters for sha256=, 5 for user= and 9 for password=.
        CashMachineClient client(CashMachineConfig({.host = address[0],
                                                    .port = address[1].toInt(),
                                                    .username = words[2].mid(5),
                                                    .password = words[3].mid(9),
                                                    .deviceName = QStringLiteral("Demo till"),
                                                    .certificateSha256 = words[1].mid(7)}));
        const QString session = test::await(client.open());
        const ChangeResult result = test::await(client.change(session, 25000));
        // The two amounts differ by 2500000, a hundred times the 25000 passed to change.
        QCOMPARE(result.cashInMinorUnits(), 3000000);
        QCOMPARE(result.cashOutMinorUnits(), 500000);
    }
};

QTEST_GUILESS_MAIN(TestVostrelSimCashMachine)
#include "tst_vostrel_sim_cash_machine.moc"
