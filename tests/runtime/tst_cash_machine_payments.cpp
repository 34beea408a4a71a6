/*
 * Runs the agent's cash machine payment feature end to end against a simulated cash recycler on
 * localhost. Each test gets fresh agent files and a simulator from init, makes the simulator
 * listen, then calls startAgent, which saves a machine config pinned to a certificate fingerprint,
 * builds the runtime and waits until an event port is known. The data-driven payments test arms
 * the simulator per Script row with cash, stock or one-shot faults, calls pay, and checks the
 * outcome JSON against a template and the count of ChangeOperation requests. The other tests cover
 * how a running payment holds the agent, a payment record left on disk at start, and the filtering
 * of machine events by source host and size.
 */
#include "cash/simulated_cash_recycler.h"
#include "config/config_storage.h"
#include "config/settings.h"
#include "runtime/agent_runtime.h"
#include "runtime/cash_machine_events_feature.h"
#include "runtime/cash_machine_payment_feature.h"
#include "state/agent_state.h"
#include "support/agent_files.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace vostrel;
using namespace std::chrono_literals;
using fakes::SimCashFault;
using fakes::SimCashLine;
using fakes::SimulatedCashRecycler;
using Json = nlohmann::ordered_json;

namespace {

// Milliseconds given to every QTRY_*_WITH_TIMEOUT wait below, kept above the client's 2s and 5s
// timeouts set in startAgent.
constexpr int kWait = 10000;

// What a test does to the machine before and during one payment.
enum class Script {
    paidExactly,
    paidWithChange,
    noChangeAvailable,
    noChangeRefused,
    lostChangeAnswer,
    // The row still expects success with one ChangeOperation, so a refused InventoryOperation
    // (code 21) must not end the payment, unlike staleSessionOnChange, where ChangeOperation
    // itself is refused.
    staleSessionBeforeChange,
    staleSessionOnChange,
    sessionLostAfterTakingCash,
    partialThenSettle,
    cancelled,
    impostor,
};

// Expected keys with their values; "*" stands for any text.
bool matches(const Json& actual, const Json& expected) {
    // Comparing sizes first makes the key sets equal, not just a superset: an outcome with an
    // extra "result_code" key fails even when every expected key matches.
    if (actual.size() != expected.size()) {
        return false;
    }
    for (const auto& [key, value] : expected.items()) {
        if (!actual.contains(key)) {
            return false;
        }
        // "*" accepts any string but rejects a number, null or object under that key, so a
        // wildcard cannot stand in for a numeric field.
        if (value == "*" ? !actual[key].is_string() : actual[key] != value) {
            return false;
        }
    }
    return true;
}

} // namespace

// Lets QTest::addColumn<Script> and QFETCH carry the enum through the data table.
Q_DECLARE_METATYPE(Script)

class TestCashMachinePayments : public QObject {
    Q_OBJECT

private:
    // _runtime keeps a raw pointer to *_state and takes the idempotency and outbox handles from
    // *_files, which is why cleanup destroys these four in reverse order.
    std::unique_ptr<test::AgentFiles> _files;
    std::unique_ptr<SimulatedCashRecycler> _machine;
    std::unique_ptr<AgentState> _state;
    std::unique_ptr<AgentRuntime> _runtime;

    // The running payment's deposit in rupiah; none while nothing is known or no payment runs.
    std::optional<qint64> deposited() const {
        // Gives nullopt both when no payment runs and before any deposit is known, so QTRY_COMPARE
        // against a value keeps polling until the amount arrives.
        const auto& progress = _state->cashMachinePaymentProgress();
        return progress ? progress->deposited() : std::nullopt;
    }

    // Only valid after startAgent has built _runtime.
    CashMachinePaymentFeature& cash() const { return *_runtime->feature<CashMachinePaymentFeature>(); }

    // With no fingerprint the config pins the simulator's own certificate; only the impostor row
    // passes a different one.
    void startAgent(std::optional<QString> fingerprint = std::nullopt) {
        // A new AgentState over the same storage, so anything already saved there (such as an
        // in-flight payment record) is seen at start.
        _state = std::make_unique<AgentState>(_files->storage, std::nullopt, AgentStateSettings{});
        test::await(_state->saveCashMachineConfig(
            CashMachineConfig({.host = QStringLiteral("127.0.0.1"),
                               .port = _machine->port(),
                               .username = QStringLiteral("vostrel"),
                               .password = QStringLiteral("secret"),
                               .deviceName = QStringLiteral("Till 1"),
                               .certificateSha256 = fingerprint.value_or(_machine->fingerprint())})));
        AgentRuntime::Parts parts;
        parts.state = _state.get();
        parts.idempotency = _files->idempotency;
        parts.outbox = _files->outbox;
        // Local intake is off and the event port is requested as 0; the wait at the end confirms
        // the state then reports an actual event port.
        parts.localIntakeEnabled = false;
        parts.cashMachineEventPort = 0;
        parts.cashMachineClient.normalTimeout = 2s;
        parts.cashMachineClient.longTimeout = 5s;
        _runtime = std::make_unique<AgentRuntime>(std::move(parts));
        QTRY_VERIFY_WITH_TIMEOUT(_state->cashMachineEventPort().has_value(), kWait);
    }

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    // Qt calls init before each test function and each data row, so no simulator state, fault or
    // stored setting carries over between rows.
    void init() {
        _files = std::make_unique<test::AgentFiles>();
        _machine = std::make_unique<SimulatedCashRecycler>();
    }

    void cleanup() {
        _runtime.reset();
        _state.reset();
        _machine.reset();
        _files.reset();
    }

    // changeRequests is how many ChangeOperation requests the simulator must have received when
    // the payment ends.
    void payments_data() {
        QTest::addColumn<Script>("script");
        QTest::addColumn<qint64>("amount");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("changeRequests");
        QTest::newRow("paid exactly")
            << Script::paidExactly << qint64(50000)
            << R"({"status":"success","amount_taken":50000,"change_given":0,"rounded_amount":5000000})" << 1;
        // rounded_amount stays in machine units while the other amounts are whole rupiah.
        QTest::newRow("paid with change")
            << Script::paidWithChange << qint64(75000)
            << R"({"status":"success","amount_taken":100000,"change_given":25000,"rounded_amount":7500000})"
            << 1;
        // An empty stock is refused with zero ChangeOperation requests, so the shortage is
        // detected before any change request is sent.
        QTest::newRow("no change available")
            << Script::noChangeAvailable << qint64(50000)
            << R"({"status":"refused","reason":"change_shortage","message":"The cash machine has no cash left to give change with. Finish this sale with manual cash instead."})"
            << 0;
        QTest::newRow("no change (10)")
            << Script::noChangeRefused << qint64(50000)
            << R"({"status":"refused","reason":"change_shortage","message":"The cash machine refused ChangeOperation (result code 10).","result_code":10})"
            << 1;
        // Sent once; the cash moved; the answer is unknown with the machine's last response.
        QTest::newRow("lost change answer")
            << Script::lostChangeAnswer << qint64(50000)
            << R"({"status":"refused","reason":"unknown_needs_checking","message":"*","last_response":"*"})"
            << 1;
        QTest::newRow("stale session before the change")
            << Script::staleSessionBeforeChange << qint64(50000)
            << R"({"status":"success","amount_taken":50000,"change_given":0,"rounded_amount":5000000})" << 1;
        QTest::newRow("stale session on the change")
            << Script::staleSessionOnChange << qint64(50000)
            << R"({"status":"refused","reason":"session_error","message":"The cash machine refused ChangeOperation (result code 22).","result_code":22})"
            << 1;
        // The machine kept the cash it took: the totals stay and staff must check the machine.
        QTest::newRow("session lost after taking cash")
            << Script::sessionLostAfterTakingCash << qint64(50000)
            << R"({"status":"refused","reason":"unknown_needs_checking","message":"*","result_code":21,"amount_taken":20000,"change_given":0})"
            << 1;
        // manual_deposit is the amount due minus what the machine took: 50000 - 20000 = 30000.
        QTest::newRow("partial then settle")
            << Script::partialThenSettle << qint64(50000)
            << R"({"status":"success","amount_taken":20000,"change_given":0,"rounded_amount":5000000,"partial":true,"manual_deposit":30000})"
            << 1;
        // change_given equals amount_taken (20000), so after the cancel everything inserted is
        // handed back.
        QTest::newRow("cancelled")
            << Script::cancelled << qint64(50000)
            << R"({"status":"refused","reason":"cancelled","message":"The cash machine refused ChangeOperation (result code 1).","result_code":1,"amount_taken":20000,"change_given":20000})"
            << 1;
        // Zero ChangeOperation requests: the row expects the payment to fail as unreachable before
        // any request is sent.
        QTest::newRow("impostor certificate")
            << Script::impostor << qint64(50000)
            << R"({"status":"refused","reason":"unreachable","message":"*"})" << 0;
    }

    void payments() {
        QFETCH(Script, script);
        QFETCH(qint64, amount);
        QFETCH(QString, expected);
        QFETCH(int, changeRequests);
        std::optional<QString> pinned;
        // Pins the fingerprint of a separate, throwaway simulator instance instead of _machine's,
        // and playImpostor is set on _machine.
        if (script == Script::impostor) {
            pinned = SimulatedCashRecycler().fingerprint();
            _machine->playImpostor();
        }
        // Listening must precede startAgent, which reads the simulator's port and fingerprint into
        // the saved config.
        QVERIFY(_machine->listen());
        startAgent(pinned);

        // Every fault and insertion is armed before pay, so it takes effect on that payment's
        // first matching request.
        switch (script) {
        case Script::paidExactly:
            // Machine units are rupiah times 100: 5000000 covers the 50000 due exactly.
            _machine->insertOnStart({{5000000, 1, 1}});
            break;
        case Script::paidWithChange:
            // 10000000 units is 100000 rupiah against 75000 due, so 25000 must come back as
            // change.
            _machine->insertOnStart({{10000000, 1, 1}});
            break;
        case Script::noChangeAvailable:
            _machine->setStock({});
            break;
        case Script::noChangeRefused:
            _machine->failNext(QStringLiteral("ChangeOperation"), {SimCashFault::Kind::refuse, 10});
            break;
        case Script::lostChangeAnswer:
            // The simulator takes the cash and then resets the connection, so the agent never sees
            // the ChangeOperation answer.
            _machine->failNext(QStringLiteral("ChangeOperation"), {SimCashFault::Kind::resetAfterTaking});
            _machine->insertOnStart({{5000000, 1, 1}});
            break;
        case Script::staleSessionBeforeChange:
            _machine->failNext(QStringLiteral("InventoryOperation"), {SimCashFault::Kind::refuse, 21});
            _machine->insertOnStart({{5000000, 1, 1}});
            break;
        case Script::staleSessionOnChange:
            _machine->failNext(QStringLiteral("ChangeOperation"), {SimCashFault::Kind::refuse, 22});
            break;
        case Script::sessionLostAfterTakingCash:
            _machine->failNext(QStringLiteral("ChangeOperation"), {SimCashFault::Kind::refuse, 21});
            // Only 2000000 units (20000 rupiah) go in before the refusal, which the row reports as
            // amount_taken 20000.
            _machine->insertOnStart({{2000000, 1, 1}});
            break;
        case Script::partialThenSettle:
        case Script::cancelled:
            _machine->insertOnStart({{2000000, 1, 1}});
            // Keeps the simulator from finishing after the manual deposit until release, so the
            // test can act while the sale is still open.
            _machine->holdAfterManualDeposit(true);
            break;
        case Script::impostor:
            break;
        }

        // The result is only awaited further down, so settle and cancel are issued while this
        // payment is still pending.
        auto paying = cash().pay(amount);
        if (script == Script::partialThenSettle) {
            QTRY_VERIFY_WITH_TIMEOUT(_machine->isPaying(), kWait);
            // Waits until the agent's progress shows the 20000 inserted, which settlePartial
            // reports as deposited.
            QTRY_COMPARE_WITH_TIMEOUT(deposited(), std::optional<qint64>(20000), kWait);
            const Json settled = test::await(cash().settlePartial());
            QCOMPARE(QString::fromStdString(settled.dump()),
                     QStringLiteral(
                         R"({"status":"sent","message":"The machine is finishing the sale with the cash )"
                         R"(that is in it.","deposited":20000,"remainder":30000})"));
            // The 30000 rupiah remainder goes to the machine as 3000000 units.
            QVERIFY(_machine->requests().last().body.contains("<bru:Amount>3000000</bru:Amount>"));
            // Finishing with the cash in it cannot be undone by a cancel, and the payment goes on.
            const Json cancel = test::await(cash().cancel());
            QCOMPARE(
                QString::fromStdString(cancel.dump()),
                QStringLiteral(R"({"status":"refused","message":"The machine is already finishing this sale )"
                               R"(with the cash that is in it. It cannot be cancelled now."})"));
            QVERIFY(!_state->cashMachinePaymentProgress()->isCancelled());
            // Zero means the refused cancel was decided in the agent without asking the machine.
            QCOMPARE(_machine->countOf(QStringLiteral("ChangeCancelOperation")), 0);
            // Lets the held sale complete so the awaited payment can resolve.
            _machine->release();
        } else if (script == Script::cancelled) {
            QTRY_VERIFY_WITH_TIMEOUT(_machine->isPaying(), kWait);
            QCOMPARE(QString::fromStdString(test::await(cash().cancel()).dump()),
                     QStringLiteral(R"({"status":"cancel_sent"})"));
        }
        const Json outcome = test::await(std::move(paying));
        // On mismatch the actual outcome is printed as the failure message.
        QVERIFY2(matches(outcome, Json::parse(expected.toStdString())), outcome.dump().c_str());
        QCOMPARE(_machine->countOf(QStringLiteral("ChangeOperation")), changeRequests);
        if (script == Script::lostChangeAnswer) {
            QVERIFY(
                QString::fromStdString(outcome["last_response"]).contains(QStringLiteral("ChangeResponse")));
            QVERIFY(QString::fromStdString(outcome["message"])
                        .startsWith(QStringLiteral("The cash machine did not answer")));
        }
        if (script == Script::impostor) {
            QVERIFY(_machine->requests().isEmpty());
        }
        // The payment is over: nothing is in flight, on screen or on disk.
        QVERIFY(!_state->cashMachinePaymentProgress());
        QVERIFY(!_runtime->isBusy());
        QVERIFY(!test::await(_files->storage->load(settings::cashMachinePaymentInFlight)));
    }

    // One payment at a time; an update waits while it runs; the payment is on disk while it runs.
    void aRunningPaymentHoldsTheAgent() {
        QVERIFY(_machine->listen());
        startAgent();
        // No cash is inserted, so this payment stays open while the checks run.
        auto paying = cash().pay(50000);
        QTRY_VERIFY_WITH_TIMEOUT(_machine->isPaying(), kWait);

        QVERIFY(_runtime->isBusy());
        // A value here means an unattended install is blocked while the payment runs.
        QVERIFY(_runtime->unattendedInstallBlockedReason().has_value());
        QVERIFY(test::await(_files->storage->load(settings::cashMachinePaymentInFlight)).has_value());
        QCOMPARE(QString::fromStdString(test::await(cash().pay(10000))["message"]),
                 QStringLiteral("A cash machine payment is already running on this tablet."));
        const Json status = test::await(cash().status());
        QCOMPARE(status["status"], "ok");
        QCOMPARE(status["paying"], true);
        QCOMPARE(status["code"], 3);
        QCOMPARE(status["progress"]["amount_due"], 50000);

        // A refused cancel leaves the payment running and shown as running.
        _machine->failNext(QStringLiteral("ChangeCancelOperation"), {SimCashFault::Kind::refuse, 3});
        QCOMPARE(
            QString::fromStdString(test::await(cash().cancel()).dump()),
            QStringLiteral(R"({"status":"refused","message":"The cash machine refused ChangeCancelOperation )"
                           R"((result code 3)."})"));
        QVERIFY(!_state->cashMachinePaymentProgress()->isCancelled());
        QVERIFY(_machine->isPaying());

        // An exit for an update waits for the payment, and takes no new one meanwhile.
        QVERIFY(!test::await(_runtime->stopAndDrain(200ms)));
        QCOMPARE(QString::fromStdString(test::await(cash().pay(10000))["message"]),
                 QStringLiteral("The app is closing for an update. Try again in a minute."));
        // Leaves the closing state so the runtime is not left refusing payments after the aborted
        // exit.
        _runtime->resumeAfterCancelledExit();

        // 5000000 units covers the 50000 due and ends the payment, after which the busy flag and
        // install block must both clear.
        _machine->insert({{5000000, 1, 1}});
        QCOMPARE(test::await(std::move(paying))["status"], "success");
        QVERIFY(!_runtime->isBusy());
        QVERIFY(!_runtime->unattendedInstallBlockedReason().has_value());
    }

    // A payment cut short by a kill is not forgotten: the next start asks staff to check the machine.
    void anInterruptedPaymentIsShownAtStart() {
        QVERIFY(_machine->listen());
        // A record in the shape a killed run would leave behind, written before the agent starts.
        test::await(_files->storage->save(settings::cashMachinePaymentInFlight,
                                          Json{{"amount", 50000}, {"host", "127.0.0.1"}}));
        startAgent();
        QTRY_VERIFY_WITH_TIMEOUT(_state->cashMachinePaymentToCheck().has_value(), kWait);
        QVERIFY(_state->cashMachinePaymentToCheck()->contains(QStringLiteral("Check the machine")));
        // Acknowledging clears the check message from state.
        test::await(cash().acknowledgeInterruptedPayment());
        QVERIFY(!_state->cashMachinePaymentToCheck());
    }

    // Events from the machine move the progress; another host's are refused with a warning; an
    // oversized event is dropped and the next one on the same connection still arrives.
    void eventsReachTheProgressOnlyFromTheMachine() {
        QVERIFY(_machine->listen());
        startAgent();
        // Capture starts before any event is sent so every warning below is recorded.
        test::LogCapture logs;
        _machine->insertOnStart({{2000000, 1, 1}});
        auto paying = cash().pay(50000);
        QTRY_COMPARE_WITH_TIMEOUT(deposited(), std::optional<qint64>(20000), kWait);
        // Confirms the agent told the simulator to send its events to 127.0.0.1.
        QCOMPARE(_machine->tcpEventHost(), std::optional<QString>(QStringLiteral("127.0.0.1")));

        _machine->setEventSourceAddress(QHostAddress(QStringLiteral("127.0.0.2")));
        _machine->sendEvent(
            "<Event><EventNo>41</EventNo><StatusChangeEvent><Code>9</Code></StatusChangeEvent></Event>");
        QTRY_VERIFY_WITH_TIMEOUT(logs.lines(DiagnosticLineLevel::warning)
                                     .join('\n')
                                     .contains(QStringLiteral("Cash machine events refused from 127.0.0.2")),
                                 kWait);
        QVERIFY(!_state->cashMachinePaymentProgress()->isCancelled());

        _machine->setEventSourceAddress(QHostAddress::LocalHost);
        // 2 MiB of 'x' then a NUL exceeds the 1048576-byte limit and is dropped; the next
        // NUL-terminated event on the same connection must still be read.
        _machine->sendRawEventBytes(QByteArray(2 * 1024 * 1024, 'x') + QByteArray(1, '\0') +
                                    "<E><MainAmount>3000000</MainAmount></E>" + QByteArray(1, '\0'));
        // MainAmount 3000000 units is 30000 rupiah, showing that the event after the oversized one
        // was parsed.
        QTRY_COMPARE_WITH_TIMEOUT(deposited(), std::optional<qint64>(30000), kWait);
        QVERIFY(logs.lines(DiagnosticLineLevel::warning)
                    .join('\n')
                    .contains(QStringLiteral("Cash machine event exceeded 1048576B without a terminator")));

        // The local server's route applies the same test.
        CashMachineEventsFeature& events = *_runtime->feature<CashMachineEventsFeature>();
        const QString statusEvent =
            QStringLiteral("<e><StatusChangeEvent><Code>9</Code></StatusChangeEvent></e>");
        // readHttpEvent returns no event for a host other than the machine's and logs the same
        // refusal warning.
        QVERIFY(!events.readHttpEvent(QHostAddress(QStringLiteral("192.168.1.77")), statusEvent));
        QVERIFY(logs.lines(DiagnosticLineLevel::warning)
                    .join('\n')
                    .contains(QStringLiteral("Cash machine events refused from 192.168.1.77")));
        const std::optional<CashMachineEvent> fromMachine =
            events.readHttpEvent(QHostAddress::LocalHost, statusEvent);
        QVERIFY(fromMachine && fromMachine->statusCode == 9);

        // The simulator has now taken 2000000 plus 3000000 units, 50000 rupiah in all, so the
        // payment completes.
        _machine->insert({{3000000, 1, 1}});
        QCOMPARE(test::await(std::move(paying))["status"], "success");
    }
};

// Runs the tests under a non-GUI application; the .moc include supplies the meta-object code for
// this class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCashMachinePayments)
#include "tst_cash_machine_payments.moc"
