/*
 * Builds the bodies of the backend's cash float record and sends them. authorize opens a record
 * with the staff PIN and returns the float id the backend assigned. pinLength asks for the venue's
 * PIN length. report finishes the record with what the machine counted, retrying on failure. A
 * CashMachineFloatTarget chooses between a client signed by the paired agent and an unpaired
 * client addressed by venue slug. Each call builds its own client through _client and closes it
 * once the call ends. fromCount converts the machine's count into the whole-rupiah lines that
 * report then sends.
 */
#include "services/cash/cash_machine_float_service.h"

#include "data/api/cash_float_api.h"
#include "data/api/pos_venue_api.h"
#include "data/api/venue_api.h"
#include "shared/json_fields.h"
#include "shared/logger.h"
#include "shared/transport_errors.h"

#include <QtCore/QUuid>

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

// Two pauses for three attempts: after attempt n, report waits for entry n-1, so it waits 2 s
// after the first failure and 5 s after the second.
constexpr std::chrono::seconds kWaitsBetweenReports[] = {std::chrono::seconds(2), std::chrono::seconds(5)};

} // namespace

CashMachineFloatTarget CashMachineFloatTarget::forAgent(AgentConfig config) {
    CashMachineFloatTarget target;
    target.paired = std::move(config);
    return target;
}

CashMachineFloatTarget CashMachineFloatTarget::forVenue(QString serverBaseUrl, QString venueSlug) {
    CashMachineFloatTarget target;
    // Trimmed, so a URL or slug made only of whitespace leaves the target unusable.
    target.serverBaseUrl = serverBaseUrl.trimmed();
    target.venueSlug = venueSlug.trimmed();
    return target;
}

bool CashMachineFloatTarget::usable() const {
    // A pairing is enough by itself. Without one, both the server URL and the venue slug are
    // needed.
    return paired.has_value() || (!serverBaseUrl.isEmpty() && !venueSlug.isEmpty());
}

Json CashMachineFloatStartRequestDto::toJson() const {
    Json json = Json::object();
    json["pin"] = pin.toStdString();
    json["uuid"] = uuid.toStdString();
    json["type"] = jsonfield::fromEnum(type);
    return json;
}

CashMachineFloatStartDto CashMachineFloatStartDto::fromJson(const Json& json) {
    CashMachineFloatStartDto dto;
    dto.uuid = jsonfield::text(json, "uuid");
    // The uuid becomes the float id that report later addresses, so an answer without one is
    // rejected here instead of producing a record that cannot be finished.
    if (dto.uuid.isEmpty()) {
        throw MalformedDataError(QStringLiteral("The float answer has no uuid"));
    }
    dto.operatorName = jsonfield::text(json, "operator_name");
    return dto;
}

CashMachineFloatFinishRequestDto
CashMachineFloatFinishRequestDto::fromCount(const QList<CashMachineDenomination>& counted,
                                            std::optional<QString> error, CashMachineFloatOutcome outcome,
                                            QString pin, bool verified) {
    CashMachineFloatFinishRequestDto request;
    request.pin = std::move(pin);
    request.status = outcome;
    request.verified = verified;
    QList<Line> lines;
    qint64 amount = 0;
    // Example: a line of face value 5 × kUnitsPerRupiah with 3 pieces adds a 5-rupiah line and 15
    // to amount.
    for (const CashMachineDenomination& line : counted) {
        // Lines with no pieces are left out of both the list and the total.
        if (line.pieces < 1) {
            continue;
        }
        if (line.faceValue % cash_machine_money::kUnitsPerRupiah != 0) {
            const QString sentence = QStringLiteral("The machine counted a denomination that is not a whole "
                                                    "Rupiah amount, so no total was sent.");
            // Returns at the first face value that is not a whole rupiah, leaving amount and
            // denominations unset and dropping lines already converted. The sentence is added
            // after any error the caller gave, separated by a space.
            request.error = error && !error->isEmpty() ? *error + QLatin1Char(' ') + sentence : sentence;
            return request;
        }
        const qint64 faceValue = line.faceValue / cash_machine_money::kUnitsPerRupiah;
        lines.append(Line{line.currencyCode, faceValue, line.pieces});
        amount += faceValue * line.pieces;
    }
    request.amount = amount;
    request.denominations = std::move(lines);
    request.error = std::move(error);
    return request;
}

Json CashMachineFloatFinishRequestDto::toJson() const {
    Json json = Json::object();
    json["pin"] = pin.toStdString();
    json["status"] = jsonfield::fromEnum(status);
    // Optional fields are left out when unset, while pin, status and verified are always sent.
    // fromCount never sets unit.
    if (amount) {
        json["amount"] = *amount;
    }
    if (denominations) {
        Json lines = Json::array();
        for (const Line& line : *denominations) {
            lines.push_back(Json{{"currency", line.currency.toStdString()},
                                 {"face_value", line.faceValue},
                                 {"pieces", line.pieces}});
        }
        json["denominations"] = std::move(lines);
    }
    json["verified"] = verified;
    if (error) {
        json["error"] = error->toStdString();
    }
    if (unit) {
        json["unit"] = unit->toStdString();
    }
    return json;
}

CashMachineFloatService::CashMachineFloatService(ApiClientOptions options, std::shared_ptr<Clock> waits)
    : _options(std::move(options))
    , _waits(waits ? std::move(waits) : _options.clock) {
    // The timeout is fixed here, replacing whatever timeout the caller passed in options.
    _options.timeout = kTimeout;
}

std::unique_ptr<ApiClient> CashMachineFloatService::_client(const CashMachineFloatTarget& target) const {
    if (target.paired) {
        // A paired target signs with the agent's id and secret. Any other target gets an unpaired
        // client on the trimmed base URL.
        return std::make_unique<ApiClient>(target.paired->serverUrl(), target.paired->agentId(),
                                           target.paired->agentSecret(), _options);
    }
    return ApiClient::unpaired(target.serverBaseUrl, _options);
}

QCoro::Task<CashMachineFloatAuthorization>
CashMachineFloatService::authorize(QString pin, CashMachineFloatTarget target, CashMachineFloatType type) {
    // Each authorization sends a new uuid. The float id returned below is the one in the backend's
    // answer.
    CashMachineFloatStartRequestDto request{pin, QUuid::createUuid().toString(QUuid::WithoutBraces), type};
    // The lambda holds target and request by reference. Both live in this coroutine frame until
    // the await below completes, and target is moved only after that.
    auto starting = callThenClose(_client(target), [&target, &request](ApiClient& client) {
        CashFloatApi api(client);
        return target.paired ? api.startCashMachineFloat(request.toJson())
                             : api.startCashMachineFloatForVenue(target.venueSlug, request.toJson());
    });
    const Json answer = co_await starting;
    // Throws MalformedDataError when the answer has no uuid, as does any failure of the call
    // itself, so no authorization comes back without a float id.
    const CashMachineFloatStartDto start = CashMachineFloatStartDto::fromJson(answer);
    co_return CashMachineFloatAuthorization{std::move(target), start.uuid, std::move(pin), type};
}

QCoro::Task<std::optional<int>> CashMachineFloatService::pinLength(CashMachineFloatTarget target) {
    auto asking = callThenClose(_client(target), [&target](ApiClient& client) {
        return target.paired ? VenueApi(client).getVenuePinLength()
                             : PosVenueApi(client).getVenuePinLengthForVenue(target.venueSlug);
    });
    const std::optional<int> length = co_await asking;
    co_return length;
}

QCoro::Task<bool> CashMachineFloatService::report(CashMachineFloatAuthorization authorization,
                                                  CashMachineFloatFinishRequestDto request) {
    // The body is built once and sent unchanged on every attempt. Each attempt gets a fresh
    // client.
    const Json body = request.toJson();
    for (int attempt = 1; attempt <= kReportAttempts; ++attempt) {
        // std::exception failures are logged and retried. The pause is awaited outside the handler
        // because C++ does not allow co_await inside a catch block.
        try {
            auto finishing =
                callThenClose(_client(authorization.target), [&authorization, &body](ApiClient& client) {
                    CashFloatApi api(client);
                    return authorization.target.paired
                               ? api.finishCashMachineFloat(authorization.floatId, body)
                               : api.finishCashMachineFloatForVenue(authorization.target.venueSlug,
                                                                    authorization.floatId, body);
                });
            co_await finishing;
            co_return true;
        } catch (const std::exception& e) {
            logWarning(QStringLiteral("Cash machine %1 result not recorded (attempt %2)")
                           .arg(wireString(authorization.type))
                           .arg(attempt),
                       e);
        }
        if (attempt < kReportAttempts) {
            auto waiting = _waits->sleep(kWaitsBetweenReports[attempt - 1]);
            co_await waiting;
        }
    }
    // Reached only after all kReportAttempts attempts failed.
    co_return false;
}

} // namespace vostrel
