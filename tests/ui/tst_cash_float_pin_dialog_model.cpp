#include "shared/agent_exceptions.h"
#include "simulated_venue_backend.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "ui/cash_float_pin_dialog_model.h"

#include <QtTest/QtTest>

using namespace vostrel;
using Json = nlohmann::ordered_json;

namespace {

constexpr int kBound = 10000;

void type(PinEntryModel& model, const QString& digits) {
    for (const QChar digit : digits) {
        model.pressDigit(digit.digitValue());
    }
}

} // namespace

// The PIN that signs a cash-office task: the float record it opens, its refusals, the venue's
// PIN length.
class TestCashFloatPinDialogModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void init() {
        _backend = std::make_unique<fakes::SimulatedVenueBackend>();
        QVERIFY(_backend->start());
        ApiClientOptions options;
        options.extraCaCertificates = {_backend->certificateAuthority().caCertificate()};
        _service = std::make_unique<CashMachineFloatService>(options);
    }

    void cleanup() {
        _service.reset();
        _backend.reset();
    }

    void opensTheFloatRecordOnceAccepted() {
        _backend->mergeVenue(Json{{"venue", {{"pos_pin_length", 4}}}});
        CashFloatPinDialogModel model;
        QSignalSpy accepted(&model, &CashFloatPinDialogModel::accepted);
        model.begin(_service.get(), target(), CashMachineFloatType::collect);
        QCOMPARE(model.title(), QStringLiteral("Staff PIN"));
        QTRY_COMPARE_WITH_TIMEOUT(model.pinLength(), 4, kBound);
        QCOMPARE(model.prompt(),
                 QStringLiteral("Enter your 4-digit PIN to collect cash from the machine. Your name "
                                "is saved with what the machine counts."));

        type(model, "9999");
        QVERIFY(model.checking());
        QVERIFY(!model.acceptsInput());
        QTRY_COMPARE_WITH_TIMEOUT(model.message(), QStringLiteral("PIN was not accepted"), kBound);
        QCOMPARE(model.enteredCount(), 0);
        QVERIFY(!model.takeAuthorization());

        type(model, "1234");
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, kBound);
        const std::optional<CashMachineFloatAuthorization> authorization = model.takeAuthorization();
        QVERIFY(authorization);
        QVERIFY(!authorization->floatId.isEmpty());
        QCOMPARE(authorization->type, CashMachineFloatType::collect);
        QVERIFY(!model.takeAuthorization());
    }

    void aFailingBackendIsNoRefusalOfThePin() {
        test::LogCapture log;
        _backend->addFault({"", "/api/agent/venue/*", 503, "", 0, fakes::SimFault::Action::answer, -1});
        _backend->addFault(
            {"", "/api/agent/cash-machine/*", 503, "", 0, fakes::SimFault::Action::answer, -1});
        CashFloatPinDialogModel model;
        model.begin(_service.get(), target(), CashMachineFloatType::unlock);
        QCOMPARE(model.prompt(),
                 QStringLiteral("Enter your 6-digit PIN to unlock a unit of the machine. Your name "
                                "is saved with the unit you open."));
        QTRY_VERIFY_WITH_TIMEOUT(log.lines(DiagnosticLineLevel::warning)
                                     .contains(QStringLiteral("Staff PIN length unavailable, keeping 6")),
                                 kBound);
        type(model, "123456");
        QTRY_VERIFY_WITH_TIMEOUT(!model.checking(), kBound);
        QVERIFY(!model.message().isEmpty());
        QVERIFY(model.message() != QStringLiteral("PIN was not accepted"));
        QVERIFY(!model.takeAuthorization());
    }

    void withoutAVenueNothingIsTaken() {
        CashFloatPinDialogModel model;
        model.begin(_service.get(), CashMachineFloatTarget::forVenue(QString(), QString()),
                    CashMachineFloatType::replenish);
        QVERIFY(!model.acceptsInput());
        type(model, "123456");
        QCOMPARE(model.enteredCount(), 0);
    }

private:
    CashMachineFloatTarget target() const {
        return CashMachineFloatTarget::forVenue(_backend->baseUrl(), QStringLiteral("demo-cafe"));
    }

    std::unique_ptr<fakes::SimulatedVenueBackend> _backend;
    std::unique_ptr<CashMachineFloatService> _service;
};

QTEST_GUILESS_MAIN(TestCashFloatPinDialogModel)
#include "tst_cash_float_pin_dialog_model.moc"
