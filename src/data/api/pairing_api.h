#pragma once

#include "data/api/api_client.h"
#include "data/api/dtos/pairing_dtos.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <qcoro/qcorotask.h>

namespace vostrel {

// The pairing's calls. The three of the handshake are unauthenticated, over an unpaired client
// made for the one operation: dropping or closing that client ends every call in flight. A status
// the backend answers them with is a PairingException carrying the sentence staff see; transport
// failures (TimeoutError, ConnectionError, TlsError, HttpClientError) and unreadable answers pass
// through unchanged. revoke ends a pairing over the paired client.
class PairingApi {
public:
    explicit PairingApi(ApiClient& api)
        : _api(api) {}

    QCoro::Task<DiscoverResponseDto> discover(QString pairingKey);
    QCoro::Task<PairInitResponseDto> init(PairInitRequestDto request);
    QCoro::Task<PairStatusResponseDto> status(QString agentId);
    // 401 counts as done: the credentials are gone either way.
    QCoro::Task<> revoke();

private:
    ApiClient& _api;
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
