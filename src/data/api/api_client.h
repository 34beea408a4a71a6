#pragma once

#include "data/api/dtos/job_fail_request_dto.h"
#include "data/api/dtos/override_choice.h"
#include "data/api/dtos/print_job_record_dto.h"
#include "data/api/dtos/service_areas_dto.h"
#include "data/api/dtos/venue_printers_dto.h"
#include "data/api/lease_renewal.h"
#include "models/print_job.h"
#include "shared/diagnostic_line_dto.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace vostrel {

struct ApiClientOptions {
    // The ordinary limit of a call; the job claim waits twice as long.
    std::chrono::milliseconds timeout = std::chrono::seconds(10);
    // Authorities trusted on top of the system's, for a test or development backend. Certificate
    // checks stay on whatever is given here.
    QList<QSslCertificate> extraCaCertificates;
};

// An answer as it came off the wire, before any operation's reading of it.
struct HttpAnswer {
    int status = 0;
    QByteArray body;
};

// The agent's only way to the venue backend's agent API. Each operation builds its request, sends
// it with the agent's credentials and a time limit, and turns the answer into a result or into an
// exception of the AgentException family; transport failures (TimeoutError, ConnectionError,
// TlsError, HttpClientError) and decoding errors pass through unchanged. No call retries.
class ApiClient : public QObject {
    Q_OBJECT

public:
    ApiClient(QString baseUrl, QString agentId, QString agentSecret, ApiClientOptions options = {},
              QObject* parent = nullptr);
    ~ApiClient() override;

    // A client without credentials, for the calls a venue allows before or without pairing.
    static std::unique_ptr<ApiClient> unpaired(QString baseUrl, ApiClientOptions options = {});

    std::chrono::milliseconds timeout() const { return _options.timeout; }
    // The identity the client speaks with; a change of any of them needs a new client.
    const QString& baseUrl() const { return _baseUrl; }
    const QString& agentId() const { return _agentId; }
    bool hasSecret(const QString& secret) const { return _agentSecret == secret; }
    std::chrono::milliseconds longTimeout() const { return _options.timeout * 2; }

    // Ends every call in flight with an HttpClientError and refuses new ones.
    void close();

    // The next job for this agent, none when there is none.
    QCoro::Task<std::optional<PrintJob>> claimNextJob();
    QCoro::Task<> completeJob(QString jobId);
    // True when the backend says another claim had already superseded ours.
    QCoro::Task<bool> completeClaimedJob(QString jobId, QString claimToken);
    QCoro::Task<> failJob(QString jobId, QString errorMessage);
    // False when the claim is no longer ours and nothing changed.
    QCoro::Task<bool> failClaimedJob(QString jobId, JobFailRequestDto failure);
    // Never throws for a lost or late answer (that is an unknown renewal); only revoked credentials.
    QCoro::Task<LeaseRenewalResult> renewJob(QString jobId, QString claimToken);

    // Prints this PC made without the backend (offline print report forms); an empty list sends
    // nothing.
    QCoro::Task<> reportOfflinePrints(nlohmann::ordered_json prints);
    QCoro::Task<QList<PrintJobRecordDto>> getRecentJobs();
    // body none sends no body. Never fails on an unexpected status or an unreadable answer: that
    // is an empty answer (no commands), so the heartbeat's cadence goes on. Only 401/403 throw.
    QCoro::Task<nlohmann::ordered_json> heartbeat(std::optional<nlohmann::ordered_json> body);
    // Throws EventRejectedException when the backend refuses the event for good.
    QCoro::Task<> postEvent(nlohmann::ordered_json event);
    // False when the backend no longer wants lines (409).
    QCoro::Task<bool> postDiagnosticLines(QList<DiagnosticLineDto> lines);
    // Uploads the gzip-compressed log; false when the request is gone or closed (404, 409).
    QCoro::Task<bool> uploadLogRequest(QString requestId, QByteArray gzippedLog);

    QCoro::Task<VenuePrintersResponseDto> getVenuePrinters();
    QCoro::Task<QList<VenuePrinterBindingDto>> putVenuePrinters(QList<VenuePrinterBindingDto> bindings);
    QCoro::Task<RegisterAreasResponseDto> registerAreas(RegisterAreasRequestDto request);
    QCoro::Task<ServiceAreasResponseDto> getServiceAreasResponse();
    QCoro::Task<std::optional<int>> getVenuePinLength();
    // The routing configuration object (the answer's "data" when there is one). Throws
    // UnsupportedByServerException on a backend without central routing.
    QCoro::Task<nlohmann::ordered_json> getPrintConfig();
    QCoro::Task<nlohmann::ordered_json> savePrintOverrides(QString pin, QList<OverrideChoice> overrides);
    QCoro::Task<nlohmann::ordered_json> getBrand();
    // 401 counts as done: the credentials are gone either way.
    QCoro::Task<> revoke();

    QCoro::Task<nlohmann::ordered_json> getVenueSettings(QString venue);
    QCoro::Task<std::optional<int>> getVenuePinLengthForVenue(QString venue);
    // The staff member's name; PinRejectedException for a refused PIN.
    QCoro::Task<QString> checkStaffPinForVenue(QString venue, QString pin);
    QCoro::Task<bool> getSelfOrderKioskEnabled(QString venue);
    QCoro::Task<nlohmann::ordered_json> getSalesSummary(nlohmann::ordered_json request);
    QCoro::Task<nlohmann::ordered_json> getSalesSummaryForVenue(QString venue,
                                                                nlohmann::ordered_json request);
    QCoro::Task<nlohmann::ordered_json> startCashMachineFloat(nlohmann::ordered_json request);
    QCoro::Task<nlohmann::ordered_json> startCashMachineFloatForVenue(QString venue,
                                                                      nlohmann::ordered_json request);
    QCoro::Task<nlohmann::ordered_json> finishCashMachineFloat(QString floatId,
                                                               nlohmann::ordered_json request);
    QCoro::Task<nlohmann::ordered_json> finishCashMachineFloatForVenue(QString venue, QString floatId,
                                                                       nlohmann::ordered_json request);

    // The call underneath every operation; public for the operations of other parts that speak
    // raw JSON. body none sends no body at all; jsonContentType false leaves the "Content-Type"
    // header out (the pairing lookups send "Accept" alone).
    QCoro::Task<HttpAnswer> send(QByteArray method, QString path, std::optional<QByteArray> body,
                                 std::chrono::milliseconds limit, bool jsonContentType = true);

private:
    QNetworkRequest _request(const QString& path, bool jsonContent) const;
    QCoro::Task<HttpAnswer> _await(QNetworkReply* reply, std::chrono::milliseconds limit);

    QNetworkAccessManager* _nam;
    QString _baseUrl;
    QString _agentId;
    QString _agentSecret;
    ApiClientOptions _options;
    QSslConfiguration _sslConfiguration;
    // Shared with calls in flight, which must not touch a closed or destroyed client.
    std::shared_ptr<bool> _closed = std::make_shared<bool>(false);
};

// The PEM certificates of a file, for ApiClientOptions::extraCaCertificates (a development
// backend's authority); empty when the file cannot be read or holds none.
QList<QSslCertificate> readCaCertificates(const QString& pemFile);

// A path parameter as one URI component: "/" and every other reserved character escaped.
QString encodePathSegment(const QString& value);

} // namespace vostrel
