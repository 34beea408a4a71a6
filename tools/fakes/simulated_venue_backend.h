#pragma once

#include "sim_http_server.h"
#include "sim_route.h"
#include "test_certificate_authority.h"

#include <QtCore/QDateTime>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace vostrel::fakes {

// A scripted misbehaviour of one endpoint.
struct SimFault {
    enum class Action {
        // Answer status and body without doing anything (or, without a status, do the work and
        // answer late by delayMs).
        answer,
        // End the connection without doing anything. Clients resend on a new connection a few
        // times, so a reset that should be seen by the caller must apply to several requests.
        reset,
        // Do the work, then break the answer off after its first byte of body: the client cannot know.
        dropAnswer,
    };

    QByteArray method; // empty: any method
    QByteArray path;   // exact path, or a prefix when it ends with "*"
    std::optional<int> status;
    QByteArray body;
    int delayMs = 0;
    Action action = Action::answer;
    int times = -1; // how many requests it applies to; -1: until cleared

    static SimFault fromJson(const SimJson& json);
};

// A scripted misbehaviour of the next downloads of a release.
struct SimDownloadFault {
    enum class Kind {
        wrongHash, // the bytes differ from the published checksum
        shortBody, // the body ends after `bytes` bytes although the whole length was announced
        stall,     // the body stops after `bytes` bytes and the connection stays open
        redirect,  // a 302 to a mirror path that serves the release
        notFound,  // 404
    };

    Kind kind = Kind::wrongHash;
    qsizetype bytes = 0;
    int times = 1; // -1: until cleared

    static SimDownloadFault fromJson(const SimJson& json);
};

struct SimLoggedRequest {
    QDateTime time;
    QByteArray method;
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    std::optional<QByteArray> header(const QByteArray& name) const;
    SimJson toJson() const;
};

// The backend's record of one job: what was queued and everything that happened to it.
struct SimJobRecord {
    struct Claim {
        QString token;
        QString agentId;
        QDateTime at;
        QDateTime leaseUntil;
    };
    struct Report {
        QString kind; // "complete", "fail", "stale_complete", "stale_fail"
        std::optional<QString> claimToken;
        QDateTime at;
        SimJson body;
    };

    QString uuid;
    SimJson job;                                // the job as queued (without the claim members)
    QString status = QStringLiteral("pending"); // pending, claimed, printed, failed
    QDateTime queuedAt;
    std::vector<Claim> claims;
    std::vector<Report> reports;
    std::optional<QString> failureCode;
    std::optional<QString> errorMessage;
    bool uncertain = false;
    std::optional<QString> printerId;
    QDateTime printedAt;
    QDateTime failedAt;

    SimJson toJson() const;
};

// The simulated venue backend: the agent API over HTTPS on loopback, with an in-memory venue, and
// a control interface (JSON over plain HTTP on loopback) through which tests and demos queue jobs,
// script faults and read what the backend saw. It reads and writes the wire formats itself, never
// through the agent's own records.
//
// Control interface (every body is JSON):
//   GET    /control/info               base_url, control_url, ca_file, agent_id, agent_secret, venue_slug
//   POST   /control/jobs               queue a job (the claim answer's members; "uuid" optional) -> {"uuid"}
//   GET    /control/jobs               every job with its claims, reports, failure code, uncertain flag
//   POST   /control/faults             {"method", "path" (a trailing * matches a prefix), "status", "body",
//                                       "delay_ms", "action": "answer" | "reset" | "drop_answer", "times"}
//   DELETE /control/faults
//   GET    /control/requests           the request log: time, method, path, headers, body
//   DELETE /control/requests
//   POST   /control/clock              {"advance_seconds"}: moves the backend's clock, so leases lapse
//   POST   /control/credentials        {"revoked": true} answers 401 to the agent from then on
//   GET    /control/venue, PATCH /control/venue   the venue (areas, printers, routing, brand, staff...)
//   PUT    /control/heartbeat-answer   what heartbeats answer (diagnostics, log_requests, app_update...)
//   POST   /control/diagnostics        {"wanted": false} makes diagnostic lines answer 409
//   POST   /control/pairings/confirm   {"agent_id"}: the venue's admin confirms a pairing
//   POST   /control/pairings/reject    {"agent_id"}: the venue's admin refuses it
//   POST   /control/pairings/expire    {"agent_id"}: its Code A runs out before the admin confirms
//   PUT    /control/releases           {"platform", "version", "build_number", "content"}: publishes a
//                                       build (the text content is its download) -> the release record
//   DELETE /control/releases
//   POST   /control/download-faults    {"kind": "wrong_hash" | "short_body" | "stall" | "redirect" |
//                                       "not_found", "bytes", "times"}
//   DELETE /control/download-faults
//   GET    /control/received           heartbeats, events, lines, log uploads, offline prints, floats,
//   pairings
//
// Pairing: the key is "vr-" + the venue slug. The venue's "pairing" member scripts the admin side:
// "accepting" (false: discover says so and init answers 403) and "code_a" (when set, any other
// Code A answers 401). A confirmed pairing's agent id is accepted with the simulator's secret.
class SimulatedVenueBackend : public QObject {
    Q_OBJECT

public:
    struct Options {
        QString agentId = QStringLiteral("agent-sim-1");
        QString agentSecret = QStringLiteral("sim-secret-7f3a");
        int leaseSeconds = 30;
        QString venueSlug = QStringLiteral("demo-cafe");
        QString staffPin = QStringLiteral("1234");
        // Where the authority's certificate is written; empty: a file in a private temporary
        // directory that lives as long as the backend.
        QString caFilePath;
        bool autoConfirmPairing = false;
        // Jobs queued without a uuid get "job-1", "job-2"... instead of a random uuid. A real
        // backend never repeats one, and an agent skips a job whose key it already printed, so
        // only a test that names its jobs in advance wants this.
        bool fixedJobIds = false;
        quint16 apiPort = 0;
        quint16 controlPort = 0;
    };

    explicit SimulatedVenueBackend(Options options, QObject* parent = nullptr);
    explicit SimulatedVenueBackend(QObject* parent = nullptr);
    ~SimulatedVenueBackend() override;

    // Listens on both ports and writes the CA file; false when either fails.
    bool start();

    QString baseUrl() const;
    QString controlUrl() const;
    QString caFilePath() const { return _caFilePath; }
    const TestCertificateAuthority& certificateAuthority() const { return *_authority; }
    QString agentId() const { return _options.agentId; }
    QString agentSecret() const { return _options.agentSecret; }

    // The same operations as the control interface.
    QString enqueueJob(SimJson job);
    void addFault(SimFault fault);
    void clearFaults();
    void advanceClock(int seconds);
    void setCredentialsRevoked(bool revoked);
    std::vector<SimLoggedRequest> requestLog() const { return _requestLog; }
    std::vector<SimLoggedRequest> requestsTo(const QByteArray& path) const;
    void clearRequestLog() { _requestLog.clear(); }
    const SimJobRecord* job(const QString& uuid) const;
    SimJson jobsJson() const;

    // The in-memory venue (service areas, settings, printers, routing, brand, staff) as one JSON
    // object; replace members of it to script a venue.
    const SimJson& venue() const { return _venue; }
    void mergeVenue(const SimJson& patch);
    // The next heartbeat answers, until replaced: diagnostics, log requests, config version,
    // app update.
    void setHeartbeatAnswer(SimJson answer);
    // Publishes a build for platform ("windows", "linux"): the release lookup answers with its
    // record and the download serves bytes. Returns the record (with its download_url and sha256).
    SimJson publishRelease(const QString& platform, const QString& version, int build,
                           const QByteArray& bytes);
    void unpublishReleases();
    void addDownloadFault(SimDownloadFault fault);
    void clearDownloadFaults() { _downloadFaults.clear(); }
    // What the agent reported besides jobs: heartbeats, events, diagnostic lines, log uploads,
    // offline prints, floats, pairings.
    SimJson receivedJson() const;
    // False: diagnostic lines are answered 409, as when support switched them off.
    void setDiagnosticsWanted(bool wanted) { _diagnosticsWanted = wanted; }
    // Confirms a pairing waiting for the venue's admin; false when there is none with that id.
    bool confirmPairing(const QString& agentId);
    // The admin refuses a waiting pairing, or its code runs out; false when none is waiting.
    bool rejectPairing(const QString& agentId);
    bool expirePairing(const QString& agentId);

Q_SIGNALS:
    // A paired agent asked for its next job (before the backend answers it).
    void claimRequested(const QString& agentId);

private:
    // One endpoint of the agent API: a request whose method is method and whose path matches
    // pattern goes to handle, once access and body are seen to.
    struct Route {
        QByteArray method;
        QByteArray pattern;
        SimAccess access;
        SimBody body;
        SimHttpResponse (SimulatedVenueBackend::*handle)(const SimRouteCall& call);
    };
    // Every endpoint, in the order they are matched (sim_route_table.cpp).
    static const std::vector<Route>& _routes();

    SimHttpAction _handleApi(const SimHttpRequest& request);
    SimHttpAction _handleControl(const SimHttpRequest& request);
    SimHttpResponse _route(const SimHttpRequest& request);
    std::optional<SimFault> _takeFault(const SimHttpRequest& request);
    bool _authorised(const SimHttpRequest& request) const;
    QDateTime _now() const;
    bool _pinAccepted(const SimJson& body) const;
    // The venue-scoped routes answer only for the simulator's own venue slug.
    bool _servesVenue(const SimRouteCall& call) const;
    bool _settlePairing(const QString& agentId, const char* status);

    // The handlers, one file per domain (sim_<domain>_routes.cpp).
    SimHttpResponse _claimNext(const SimRouteCall& call);
    SimHttpResponse _getRecentJobs(const SimRouteCall& call);
    SimHttpResponse _reportOfflinePrints(const SimRouteCall& call);
    SimHttpResponse _completeJob(const SimRouteCall& call);
    SimHttpResponse _failJob(const SimRouteCall& call);
    SimHttpResponse _renewJob(const SimRouteCall& call);

    SimHttpResponse _heartbeat(const SimRouteCall& call);

    SimHttpResponse _postEvent(const SimRouteCall& call);
    SimHttpResponse _postDiagnosticLines(const SimRouteCall& call);
    SimHttpResponse _uploadLog(const SimRouteCall& call);

    SimHttpResponse _getVenuePrinters(const SimRouteCall& call);
    SimHttpResponse _putVenuePrinters(const SimRouteCall& call);
    SimHttpResponse _registerAreas(const SimRouteCall& call);
    SimHttpResponse _getServiceAreas(const SimRouteCall& call);
    SimHttpResponse _getPrintConfig(const SimRouteCall& call);
    SimHttpResponse _putPrintOverrides(const SimRouteCall& call);

    SimHttpResponse _getVenueSettings(const SimRouteCall& call);
    SimHttpResponse _checkStaffPin(const SimRouteCall& call);
    SimHttpResponse _getEntryOptions(const SimRouteCall& call);

    SimHttpResponse _getSalesSummary(const SimRouteCall& call);
    SimHttpResponse _getVenueSalesSummary(const SimRouteCall& call);

    SimHttpResponse _startFloat(const SimRouteCall& call);
    SimHttpResponse _finishFloat(const SimRouteCall& call);
    SimHttpResponse _startVenueFloat(const SimRouteCall& call);
    SimHttpResponse _finishVenueFloat(const SimRouteCall& call);

    SimHttpResponse _getBrand(const SimRouteCall& call);

    SimHttpResponse _latestRelease(const SimRouteCall& call);
    SimHttpResponse _mirrorDownload(const SimRouteCall& call);
    // A download of a published build, with the next scripted download fault applied.
    std::optional<SimHttpAction> _download(const SimHttpRequest& request);

    SimHttpResponse _discover(const SimRouteCall& call);
    SimHttpResponse _pairInit(const SimRouteCall& call);
    SimHttpResponse _pairStatus(const SimRouteCall& call);
    SimHttpResponse _revoke(const SimRouteCall& call);

    Options _options;
    std::unique_ptr<TestCertificateAuthority> _authority;
    std::unique_ptr<SimHttpServer> _api;
    std::unique_ptr<SimHttpServer> _control;
    QString _caFilePath;
    std::unique_ptr<QTemporaryDir> _caDirectory;
    qint64 _clockOffsetSeconds = 0;
    bool _revoked = false;
    int _nextJobNumber = 1;
    int _nextToken = 1;
    std::vector<SimFault> _faults;
    std::vector<SimLoggedRequest> _requestLog;
    std::vector<SimJobRecord> _jobs;
    // The venue as the backend holds it, and everything the agent sent besides jobs.
    SimJson _venue;
    SimJson _heartbeatAnswer;
    int _nextFloat = 1;
    int _nextPairing = 1;
    struct Pairing {
        QString agentId;
        QString codeA;
        QString codeB;
        QString pairingKey;
        QString status;
    };
    std::vector<Pairing> _pairings;
    SimJson _offlinePrints = SimJson::array();
    SimJson _heartbeats = SimJson::array();
    SimJson _events = SimJson::array();
    SimJson _diagnosticLines = SimJson::array();
    SimJson _logUploads = SimJson::array();
    SimJson _floats = SimJson::array();
    bool _diagnosticsWanted = true;
    struct Release {
        QString platform;
        SimJson record;
        QByteArray bytes;
    };
    std::vector<Release> _releases;
    std::vector<SimDownloadFault> _downloadFaults;
};

} // namespace vostrel::fakes
