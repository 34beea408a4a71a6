#pragma once

#include "config/agent_config.h"
#include "data/api/api_client.h"
#include "models/cash_machine_records.h"
#include "shared/wire_enum.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

namespace vostrel {

enum class CashMachineFloatType { replenish, collect, unlock };
VOSTREL_ENUM_WIRE(CashMachineFloatType, replenish, {CashMachineFloatType::replenish, "replenish"},
                  {CashMachineFloatType::collect, "collect"}, {CashMachineFloatType::unlock, "unlock"})

enum class CashMachineFloatOutcome { completed, cancelled, failed };
VOSTREL_ENUM_WIRE(CashMachineFloatOutcome, failed, {CashMachineFloatOutcome::completed, "completed"},
                  {CashMachineFloatOutcome::cancelled, "cancelled"},
                  {CashMachineFloatOutcome::failed, "failed"})

// Where a float record goes: the paired agent, or the venue by slug on a POS-only station.
struct CashMachineFloatTarget {
    std::optional<AgentConfig> paired;
    QString serverBaseUrl;
    QString venueSlug;

    static CashMachineFloatTarget forAgent(AgentConfig config);
    static CashMachineFloatTarget forVenue(QString serverBaseUrl, QString venueSlug);
    // False when there is neither a pairing nor a server and venue to sign anybody in with.
    bool usable() const;
};

struct CashMachineFloatAuthorization {
    CashMachineFloatTarget target;
    QString floatId;
    QString pin;
    CashMachineFloatType type = CashMachineFloatType::replenish;
};

struct CashMachineFloatStartRequestDto {
    QString pin;
    QString uuid;
    CashMachineFloatType type = CashMachineFloatType::replenish;

    nlohmann::ordered_json toJson() const;
};

struct CashMachineFloatStartDto {
    QString uuid;
    QString operatorName;

    // MalformedDataError without a float id.
    static CashMachineFloatStartDto fromJson(const nlohmann::ordered_json& json);
};

struct CashMachineFloatFinishRequestDto {
    struct Line {
        QString currency;
        qint64 faceValue = 0; // whole rupiah
        qint64 pieces = 0;
    };

    QString pin;
    CashMachineFloatOutcome status = CashMachineFloatOutcome::failed;
    std::optional<qint64> amount; // whole rupiah
    std::optional<QList<Line>> denominations;
    bool verified = false;
    std::optional<QString> error;
    std::optional<QString> unit; // "notes" or "coins", for an unlock

    // What the machine counted (face values in machine units), in whole rupiah; without a total
    // when a counted face value is not whole rupiah.
    static CashMachineFloatFinishRequestDto fromCount(const QList<CashMachineDenomination>& counted,
                                                      std::optional<QString> error,
                                                      CashMachineFloatOutcome outcome, QString pin,
                                                      bool verified);

    nlohmann::ordered_json toJson() const;
};

// Opens and finishes the backend's float record of a cash-office task on the recycler, signed by
// the staff member whose PIN opened it. Each call has a client of its own, closed afterwards.
class CashMachineFloatService {
public:
    static constexpr std::chrono::seconds kTimeout{20};
    static constexpr int kReportAttempts = 3;

    // options: the backend clients' trust and clock; waits: where the pauses between report
    // attempts are measured (the clients' clock when none).
    explicit CashMachineFloatService(ApiClientOptions options = {}, std::shared_ptr<Clock> waits = {});

    // The API client's exceptions, PinRejectedException for a refused PIN.
    QCoro::Task<CashMachineFloatAuthorization> authorize(QString pin, CashMachineFloatTarget target,
                                                         CashMachineFloatType type);
    // The venue's staff PIN length (none when the venue has none); the API client's exceptions.
    QCoro::Task<std::optional<int>> pinLength(CashMachineFloatTarget target);
    // True when the backend recorded it; up to three attempts, 2 s then 5 s apart.
    QCoro::Task<bool> report(CashMachineFloatAuthorization authorization,
                             CashMachineFloatFinishRequestDto request);

private:
    std::unique_ptr<ApiClient> _client(const CashMachineFloatTarget& target) const;

    ApiClientOptions _options;
    std::shared_ptr<Clock> _waits;
};

} // namespace vostrel
