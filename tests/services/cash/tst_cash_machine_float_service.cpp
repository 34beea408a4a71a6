#include "services/cash/cash_machine_float_service.h"
#include "shared/agent_exceptions.h"
#include "simulated_venue_backend.h"
#include "support/manual_clock.h"
#include "support/simulated_backend_client.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace vostrel;
using Json = nlohmann::ordered_json;

namespace {

constexpr int kBound = 10000;
constexpr auto kSentence =
    "The machine counted a denomination that is not a whole Rupiah amount, so no total was sent.";

CashMachineDenomination line(qint64 faceValue, qint64 pieces) {
    CashMachineDenomination denomination;
    denomination.currencyCode = QStringLiteral("IDR");
    denomination.faceValue = faceValue;
    denomination.pieces = pieces;
    return denomination;
}

} // namespace

class TestCashMachineFloatService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void init() {
        _clock = std::make_shared<test::ManualClock>(QDateTime::currentDateTimeUtc());
        _backend = std::make_unique<fakes::SimulatedVenueBackend>();
        QVERIFY(_backend->start());
    }

    void cleanup() { _backend.reset(); }

    void finishRequestsInWholeRupiah_data() {
        QTest::addColumn<Json>("actual");
        QTest::addColumn<Json>("expected");
        const auto count = [](QList<CashMachineDenomination> lines, std::optional<QString> error) {
            return CashMachineFloatFinishRequestDto::fromCount(
                       lines, error, CashMachineFloatOutcome::completed, "1234", true)
                .toJson();
        };
        QTest::newRow("notes, empty lines left out")
            << count({line(10000000, 3), line(5000000, 2), line(200000, 0)}, std::nullopt)
            << Json{{"pin", "1234"},
                    {"status", "completed"},
                    {"amount", 400000},
                    {"denominations",
                     {{{"currency", "IDR"}, {"face_value", 100000}, {"pieces", 3}},
                      {{"currency", "IDR"}, {"face_value", 50000}, {"pieces", 2}}}},
                    {"verified", true}};
        QTest::newRow("not whole rupiah")
            << count({line(10000000, 1), line(12345, 1)}, std::nullopt)
            << Json{{"pin", "1234"}, {"status", "completed"}, {"verified", true}, {"error", kSentence}};
        QTest::newRow("not whole rupiah, with an error")
            << count({line(12345, 2)}, QStringLiteral("Jammed."))
            << Json{{"pin", "1234"},
                    {"status", "completed"},
                    {"verified", true},
                    {"error", std::string("Jammed. ") + kSentence}};
        CashMachineFloatFinishRequestDto unlock;
        unlock.pin = "1234";
        unlock.status = CashMachineFloatOutcome::completed;
        unlock.unit = "coins";
        QTest::newRow("unlock") << unlock.toJson()
                                << Json{{"pin", "1234"},
                                        {"status", "completed"},
                                        {"verified", false},
                                        {"unit", "coins"}};
    }

    void finishRequestsInWholeRupiah() {
        QFETCH(Json, actual);
        QFETCH(Json, expected);
        QCOMPARE(QString::fromStdString(actual.dump()), QString::fromStdString(expected.dump()));
    }

    // Signed in by venue slug on a POS-only station, and as the paired agent.
    void authorizesAndReportsOnce() {
        CashMachineFloatService service(options(), _clock);
        const auto targets = {CashMachineFloatTarget::forVenue(_backend->baseUrl(), "demo-cafe"),
                              CashMachineFloatTarget::forAgent(test::configFor(*_backend))};
        for (const CashMachineFloatTarget& target : targets) {
            const CashMachineFloatAuthorization authorization =
                test::await(service.authorize("1234", target, CashMachineFloatType::collect));
            QVERIFY(!authorization.floatId.isEmpty());
            auto request = CashMachineFloatFinishRequestDto::fromCount(
                {line(500000, 4)}, std::nullopt, CashMachineFloatOutcome::completed, "1234", false);
            QVERIFY(test::await(service.report(authorization, request)));
        }
        const Json floats = Json::parse(_backend->receivedJson().dump())["floats"];
        QCOMPARE(floats.size(), size_t(2));
        for (const Json& record : floats) {
            QCOMPARE(record["start"]["type"], Json("collect"));
            QCOMPARE(record["finish"]["amount"], Json(20000));
        }

        const std::exception_ptr refused = test::errorOf(
            service.authorize("9999", CashMachineFloatTarget::forVenue(_backend->baseUrl(), "demo-cafe"),
                              CashMachineFloatType::unlock));
        QVERIFY_THROWS_EXCEPTION(PinRejectedException, std::rethrow_exception(refused));
    }

    // Two failed finishes and a third that lands: true, after waiting 2 s and then 5 s.
    void retriesAReportTwiceWithPauses() {
        CashMachineFloatService service(options(), _clock);
        const CashMachineFloatAuthorization authorization = test::await(
            service.authorize("1234", CashMachineFloatTarget::forVenue(_backend->baseUrl(), "demo-cafe"),
                              CashMachineFloatType::replenish));
        _backend->addFault({"POST", "/api/agent/cash-machine/float/venue/demo-cafe/float-*", 503, "", 0,
                            fakes::SimFault::Action::answer, 2});

        std::optional<bool> recorded;
        runInBackground(service.report(authorization, finished()), recorded);
        QTRY_COMPARE_WITH_TIMEOUT(_clock->pendingSleeps(), 1, kBound);
        QCOMPARE(finishRequests(), size_t(1));
        _clock->advance(std::chrono::milliseconds(1999));
        QCOMPARE(finishRequests(), size_t(1));
        _clock->advance(std::chrono::milliseconds(1));
        QTRY_COMPARE_WITH_TIMEOUT(finishRequests(), size_t(2), kBound);
        QTRY_COMPARE_WITH_TIMEOUT(_clock->pendingSleeps(), 1, kBound);
        _clock->advance(std::chrono::seconds(5));
        QTRY_VERIFY_WITH_TIMEOUT(recorded.has_value(), kBound);
        QVERIFY(*recorded);
        QCOMPARE(finishRequests(), size_t(3));
    }

    // A refusal is retried like any failure: exactly three attempts, then false for the notice.
    void givesUpAfterThreeAttempts() {
        CashMachineFloatService service(options(), _clock);
        const CashMachineFloatAuthorization authorization = test::await(
            service.authorize("1234", CashMachineFloatTarget::forVenue(_backend->baseUrl(), "demo-cafe"),
                              CashMachineFloatType::collect));
        _backend->addFault({"POST", "/api/agent/cash-machine/float/venue/demo-cafe/float-*", 422,
                            R"({"message":"Float already closed."})", 0, fakes::SimFault::Action::answer,
                            -1});
        std::optional<bool> recorded;
        runInBackground(service.report(authorization, finished()), recorded);
        for (const auto wait : {std::chrono::seconds(2), std::chrono::seconds(5)}) {
            QTRY_COMPARE_WITH_TIMEOUT(_clock->pendingSleeps(), 1, kBound);
            _clock->advance(wait);
        }
        QTRY_VERIFY_WITH_TIMEOUT(recorded.has_value(), kBound);
        QVERIFY(!*recorded);
        QCOMPARE(finishRequests(), size_t(3));
    }

private:
    ApiClientOptions options() const {
        ApiClientOptions options;
        options.extraCaCertificates = {_backend->certificateAuthority().caCertificate()};
        return options;
    }

    static CashMachineFloatFinishRequestDto finished() {
        return CashMachineFloatFinishRequestDto::fromCount({line(100000, 1)}, std::nullopt,
                                                           CashMachineFloatOutcome::completed, "1234", false);
    }

    size_t finishRequests() const {
        size_t count = 0;
        for (const auto& request : _backend->requestLog()) {
            if (request.target.endsWith("/finish")) {
                ++count;
            }
        }
        return count;
    }

    static void runInBackground(QCoro::Task<bool>&& task, std::optional<bool>& into) {
        [](QCoro::Task<bool> running, std::optional<bool>* result) -> QCoro::Task<> {
            *result = co_await running;
        }(std::move(task), &into);
    }

    std::shared_ptr<test::ManualClock> _clock;
    std::unique_ptr<fakes::SimulatedVenueBackend> _backend;
};

QTEST_GUILESS_MAIN(TestCashMachineFloatService)
#include "tst_cash_machine_float_service.moc"
