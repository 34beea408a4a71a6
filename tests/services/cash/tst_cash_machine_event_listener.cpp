/*
 * Exercises a TCP listener that splits the cash machine's byte stream into NUL-terminated XML
 * events and hands each one to an observer. Each test builds Options through options(): port 0, a
 * peer predicate that delegates to a CashMachinePeerCheck set to one host, and an observer that
 * appends to _events. A QTcpSocket plays the machine, and the tests poll amounts() or the captured
 * log lines until the expected state appears. The tests cover framing across batched, split, empty
 * and oversized writes, refusal of a peer from the wrong host, and exclusive use of the bound
 * port.
 */
#include "services/cash/cash_machine_event_listener.h"
#include "services/cash/cash_machine_peer_check.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QtTest>

using namespace vostrel;

namespace {

constexpr int kWait = 5000;

// Returns the event without its terminator, for example amountEvent(2) gives
// "<e><MainAmount>2</MainAmount></e>"; callers append the '\0'.
QByteArray amountEvent(int amount) {
    return "<e><MainAmount>" + QByteArray::number(amount) + "</MainAmount></e>";
}

} // namespace

class TestCashMachineEventListener : public QObject {
    Q_OBJECT

private:
    QList<CashMachineEvent> _events;

    // The predicate holds peers by reference, so peers must outlive the listener. Each test
    // declares peers first, so it is destroyed last.
    CashMachineEventListener::Options options(const QString& machineHost, CashMachinePeerCheck& peers) {
        peers.setHost(machineHost);
        CashMachineEventListener::Options options;
        options.port = 0;
        options.acceptsPeer = [&peers](const QHostAddress& peer) {
            return peers.accepts(peer);
        };
        options.observer = [this](const CashMachineEvent& event) {
            _events.append(event);
        };
        return options;
    }

    // An event without a deposit amount shows up as -1, so a parsed but amountless event still
    // breaks the comparisons.
    QList<qint64> amounts() const {
        QList<qint64> seen;
        for (const CashMachineEvent& event : _events) {
            seen.append(event.depositAmount.value_or(-1));
        }
        return seen;
    }

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }
    // _events belongs to the fixture and would otherwise accumulate across the tests.
    void init() { _events.clear(); }

    // Batched, split and empty messages, and an oversized one dropped up to its terminator.
    void framesEventsByTheirTerminator() {
        CashMachinePeerCheck peers;
        CashMachineEventListener listener(options(QStringLiteral("127.0.0.1"), peers));
        QVERIFY(listener.start());
        test::LogCapture logs;

        QTcpSocket machine;
        machine.connectToHost(QHostAddress::LocalHost, *listener.boundPort());
        QTRY_COMPARE_WITH_TIMEOUT(machine.state(), QAbstractSocket::ConnectedState, kWait);
        // One write carries two events, three bare terminators, which must yield no events, and
        // the first half of a third event.
        machine.write(amountEvent(1) + '\0' + amountEvent(2) + QByteArray(3, '\0') + "<e><MainAm");
        QTRY_COMPARE_WITH_TIMEOUT(amounts(), (QList<qint64>{1, 2}), kWait);
        // The rest of the split event arrives and is joined to the buffered part.
        machine.write("ount>3</MainAmount></e>" + QByteArray(1, '\0'));
        QTRY_COMPARE_WITH_TIMEOUT(amounts(), (QList<qint64>{1, 2, 3}), kWait);
        // 1536 KiB is 1572864 bytes of '<' with no terminator, beyond the 1048576-byte limit. It
        // is dropped up to its '\0', and event 4 after it is still delivered.
        machine.write(QByteArray(1536 * 1024, '<') + '\0' + amountEvent(4) + '\0');
        QTRY_COMPARE_WITH_TIMEOUT(amounts(), (QList<qint64>{1, 2, 3, 4}), kWait);
        QVERIFY(logs.lines(DiagnosticLineLevel::warning)
                    .join('\n')
                    .contains(QStringLiteral("Cash machine event exceeded 1048576B without a terminator")));
        // What is left without a terminator when the machine hangs up is not an event.
        machine.write(amountEvent(5));
        machine.disconnectFromHost();
        // The close is reported at info level with the count of delivered events, which must still
        // be 4.
        QTRY_VERIFY_WITH_TIMEOUT(
            logs.lines(DiagnosticLineLevel::info).join('\n').contains(QStringLiteral("after 4 event(s)")),
            kWait);
        QCOMPARE(_events.size(), 4);
    }

    void takesNothingFromAnotherHost() {
        CashMachinePeerCheck peers;
        CashMachineEventListener listener(options(QStringLiteral("10.20.30.40"), peers));
        QVERIFY(listener.start());
        test::LogCapture logs;
        QTcpSocket stranger;
        stranger.connectToHost(QHostAddress::LocalHost, *listener.boundPort());
        // Written as soon as the connection stands; the listener closes it unread.
        stranger.write(amountEvent(1) + '\0');
        QTRY_VERIFY_WITH_TIMEOUT(logs.lines(DiagnosticLineLevel::warning)
                                     .join('\n')
                                     .contains(QStringLiteral("refused from 127.0.0.1")),
                                 kWait);
        // The listener closes the connection, so the client socket drops to unconnected.
        QTRY_COMPARE_WITH_TIMEOUT(stranger.state(), QAbstractSocket::UnconnectedState, kWait);
        QVERIFY(_events.isEmpty());
    }

    // The port is ours alone while we listen.
    void bindsThePortExclusively() {
        CashMachinePeerCheck peers;
        CashMachineEventListener listener(options(QStringLiteral("127.0.0.1"), peers));
        QVERIFY(listener.start());
        QTcpServer other;
        // A second IPv4 wildcard bind to the same port must fail while the listener is running.
        QVERIFY(!other.listen(QHostAddress::AnyIPv4, *listener.boundPort()));
    }
};

QTEST_GUILESS_MAIN(TestCashMachineEventListener)
#include "tst_cash_machine_event_listener.moc"
