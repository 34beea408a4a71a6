#pragma once

#include "data/api/api_client.h"
#include "data/api/dtos/pairing_dtos.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtNetwork/QSslCertificate>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace vostrel {

struct PairingApiOptions {
    std::chrono::milliseconds timeout = std::chrono::seconds(10);
    // Authorities trusted on top of the system's (a development backend's); checks stay on.
    QList<QSslCertificate> extraCaCertificates;
};

// The three unauthenticated calls of the pairing handshake. Made for one operation: its HTTP
// client lives as long as this object, so dropping it (or close) ends every call in flight.
// A status the backend answers with is a PairingException carrying the sentence staff see;
// transport failures (TimeoutError, ConnectionError, TlsError, HttpClientError) and unreadable
// answers pass through unchanged.
class PairingApi : public QObject {
    Q_OBJECT

public:
    explicit PairingApi(QString baseUrl, PairingApiOptions options = {}, QObject* parent = nullptr);
    ~PairingApi() override;

    // Ends every call in flight with an HttpClientError and refuses new ones.
    void close();

    QCoro::Task<DiscoverResponseDto> discover(QString pairingKey);
    QCoro::Task<PairInitResponseDto> init(PairInitRequestDto request);
    QCoro::Task<PairStatusResponseDto> status(QString agentId);

private:
    QCoro::Task<HttpAnswer> _get(QString pathAndQuery);
    QCoro::Task<HttpAnswer> _post(QString path, QByteArray body);

    PairingApiOptions _options;
    // Without credentials: the handshake is what hands them out.
    std::unique_ptr<ApiClient> _client;
};

// The backend's own words in an error answer: its "message", else its "error", when a non-empty
// text; the empty text otherwise (no body, not JSON, not an object).
QString extractPairingErrorMessage(const QByteArray& body);

// The sentence staff see when a call is answered with an error status; serverText is what
// extractPairingErrorMessage found.
QString discoverErrorMessage(int status, const QString& serverText);
QString initErrorMessage(int status, const QString& serverText);
QString statusErrorMessage(int status, const QString& serverText);

} // namespace vostrel
