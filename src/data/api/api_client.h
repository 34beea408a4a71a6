#pragma once

#include "shared/clock.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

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
    // Where the time limits of calls are measured.
    std::shared_ptr<Clock> clock = SystemClock::shared();
};

// An answer as it came off the wire, with the readings every operation shares. An operation
// decides which statuses it expects; these turn the rest into the AgentException family.
struct HttpAnswer {
    int status = 0;
    QByteArray body;

    // 401 or 403: AuthRevokedException.
    void throwIfAuthRevoked() const;
    // NetworkException "<operation> failed: <status>".
    [[noreturn]] void throwUnexpected(const QString& operation) const;
    // NetworkException "<operation> failed (<status>): " and the answer's message, else its body.
    [[noreturn]] void throwDetailed(const QString& operation) const;
    // PinRejectedException with the answer's message, else "PIN was not accepted".
    [[noreturn]] void throwPinRejected() const;

    // The body as a JSON object; none when it is empty, not JSON or not an object.
    std::optional<nlohmann::ordered_json> jsonMap() const;
    // The answer's "message" text, when the body is a JSON object that has one.
    std::optional<QString> message() const;
    // The body of a 200 answer that must be a JSON object: anything else fails with the decoding
    // error.
    nlohmann::ordered_json object() const;
};

// One file of a multipart/form-data upload.
struct UploadFile {
    QByteArray fieldName;
    QByteArray fileName;
    QByteArray contentType;
    QByteArray bytes;
};

// The agent's only way to the venue backend's agent API: the identity it speaks with, its one
// HTTP client, the request headers and the time limits. The operations live in one thin client per
// domain over it (JobsApi, VenueApi, HeartbeatApi, DiagnosticsApi, BrandApi, PairingApi, SalesApi,
// CashFloatApi, PosVenueApi); transport failures (TimeoutError, ConnectionError, TlsError,
// HttpClientError) pass through them unchanged. No call retries.
//
// A call reads the client only until it first waits, so a client may go while calls are in flight
// (they then fail with an HttpClientError), and the thin clients may be temporaries.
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

    // The call underneath every operation. body none sends no body at all; jsonContentType false
    // leaves the "Content-Type" header out (the pairing lookups send "Accept" alone).
    QCoro::Task<HttpAnswer> send(QByteArray method, QString path, std::optional<QByteArray> body,
                                 std::chrono::milliseconds limit, bool jsonContentType = true);
    // POSTs one file as multipart/form-data; its content type with the boundary stands in for the
    // JSON one.
    QCoro::Task<HttpAnswer> upload(QString path, UploadFile file, std::chrono::milliseconds limit);

private:
    QNetworkRequest _request(const QString& path, bool jsonContent) const;
    void _refuseWhenClosed() const;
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

// A request body as JSON text.
QByteArray jsonBody(const nlohmann::ordered_json& json);

// The PEM certificates of a file, for ApiClientOptions::extraCaCertificates (a development
// backend's authority); empty when the file cannot be read or holds none.
QList<QSslCertificate> readCaCertificates(const QString& pemFile);

// A path parameter as one URI component: "/" and every other reserved character escaped.
QString encodePathSegment(const QString& value);

// Runs call(client) on a client made for this one call, and closes the client afterwards whatever
// the call gave; the call's result or failure passes through.
template <typename Call>
auto callThenClose(std::unique_ptr<ApiClient> client, Call call) -> decltype(call(*client)) {
    std::exception_ptr failure;
    if constexpr (std::is_void_v<typename decltype(call(*client))::value_type>) {
        try {
            auto task = call(*client);
            co_await task;
        } catch (...) {
            failure = std::current_exception();
        }
        client->close();
        if (failure) {
            std::rethrow_exception(failure);
        }
    } else {
        std::optional<typename decltype(call(*client))::value_type> result;
        try {
            auto task = call(*client);
            result.emplace(co_await task);
        } catch (...) {
            failure = std::current_exception();
        }
        client->close();
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return std::move(*result);
    }
}

} // namespace vostrel
