/*
 * Runs the local HTTP server. It opens an exclusive listening socket on loopback or on every
 * interface and wraps each accepted socket in a LocalIngestConnection. Once that connection's head
 * ends, it picks a route and runs a handler coroutine for it. Connections beyond maxConnections
 * and requests beyond maxInFlight are answered 503 at once; _inFlight rises in _onHead and falls
 * in _handleSafely, which also turns any escaped exception into a 500. Print requests must carry
 * the local token and run one after another through the _printTail chain of settlements, LAN calls
 * go to the LanSyncService, and every answer passes through withCors.
 */
#include "services/lan/local_ingest_server.h"

#include "platform/exclusive_tcp_listener.h"
#include "services/lan/http_response.h"
#include "services/lan/lan_sync_service.h"
#include "services/lan/local_ingest_connection.h"
#include "services/lan/local_ingest_route.h"
#include "services/lan/local_job_processor.h"
#include "services/lan/local_print_intake.h"
#include "services/lan/same_secret.h"
#include "services/printing/settlement.h"
#include "shared/logger.h"

#include <QtNetwork/QTcpServer>

#include <stdexcept>
#include <utility>

namespace vostrel {

// The fixed SOAP reply sent for every cash machine event, whatever the event's body held.
const QByteArray LocalIngestServer::kCashMachineEventAnswer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:bru=\"http://www.glory.co.jp/bruebox.xsd\">"
    "<soapenv:Header/><soapenv:Body><bru:BbxEventResponse bru:result=\"0\"/></soapenv:Body>"
    "</soapenv:Envelope>";

namespace {

using Json = nlohmann::ordered_json;
using Connection = LocalIngestServer::Connection;

// Deeper JSON than any receipt needs would only cost stack further on.
constexpr int kMaxJsonNesting = 64;

// Used only for log and error text; start() opens the socket from the same choice of address.
QString addressText(LocalIngestAddress address) {
    return address == LocalIngestAddress::loopback ? QStringLiteral("127.0.0.1") : QStringLiteral("0.0.0.0");
}

// Prepends the CORS headers, so a page from any origin may call the server with the custom token
// headers. The preflight route's bare 204 gets them too, through respond.
HttpResponse withCors(HttpResponse response) {
    response.headers.prepend(
        {"Access-Control-Allow-Headers", "Content-Type, X-Local-Token, X-Lan-Device, X-Lan-Token"});
    response.headers.prepend({"Access-Control-Allow-Methods", "GET, POST, OPTIONS"});
    response.headers.prepend({"Access-Control-Allow-Origin", "*"});
    return response;
}

// Every answer in this file goes out through here. A handle that tests false is skipped, and the
// connection itself ignores any answer after its first.
void respond(const Connection& connection, HttpResponse response) {
    if (connection) {
        connection->respond(withCors(std::move(response)));
    }
}

void respondJson(const Connection& connection, int status, const Json& body) {
    respond(connection,
            HttpResponse{status, "application/json; charset=utf-8", QByteArray::fromStdString(body.dump())});
}

void respondError(const Connection& connection, int status, const char* error) {
    respondJson(connection, status, Json{{"error", error}});
}

// The header must be present and non-empty, and the configured token must be non-empty too. An
// unset token therefore refuses every print rather than matching an empty header; the bytes
// themselves are compared by sameSecret.
bool authorized(const QString& token, const LocalIngestConnection& connection) {
    const std::optional<QByteArray> given = connection.head().header("x-local-token");
    const QByteArray expected = token.toUtf8();
    return given && !given->isEmpty() && !expected.isEmpty() && sameSecret(*given, expected);
}

// Counts bracket depth without parsing, ignoring brackets inside strings and the character after a
// backslash there. With limit 2, the text {"a":[{ reaches depth 3 at its second brace and returns
// true. It does not check that the text is JSON.
bool nestsDeeperThan(const QByteArray& text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return true;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// Printed and duplicate both count as success, so a retried push with the same idempotency key
// gets 200. printerError, and any value not listed, falls through to 502.
int statusFor(LocalPrintOutcome outcome) {
    switch (outcome) {
    case LocalPrintOutcome::printed:
    case LocalPrintOutcome::duplicate:
        return 200;
    case LocalPrintOutcome::unprintable:
        return 422;
    case LocalPrintOutcome::noPrinter:
        return 404;
    case LocalPrintOutcome::printerError:
        break;
    }
    return 502;
}

// The body's bytes as they came; none when it was too long, broken off or late.
QCoro::Task<std::optional<QByteArray>> readRawBody(Connection connection, qsizetype limit,
                                                   std::chrono::milliseconds deadline) {
    // A handle that tests false has no connection left to read from.
    if (!connection) {
        co_return std::nullopt;
    }
    // The settlement settles when the body is in, too long, broken off, late, or when the
    // connection ends. body() then tells these apart, holding bytes only for a whole body.
    std::shared_ptr<Settlement> done = connection->readBody(limit, deadline);
    auto waiting = waitSettled(done);
    co_await std::move(waiting);
    // The connection closes by deleting itself, which may have happened during the wait, so the
    // handle is tested again before use.
    if (!connection) {
        co_return std::nullopt;
    }
    co_return connection->body();
}

// The body as text (malformed UTF-8 replaced, never a failure); none when it was too long, broken
// off or late.
QCoro::Task<std::optional<QString>> readBody(Connection connection, qsizetype limit,
                                             std::chrono::milliseconds deadline) {
    auto reading = readRawBody(std::move(connection), limit, deadline);
    const std::optional<QByteArray> body = co_await std::move(reading);
    if (!body) {
        co_return std::nullopt;
    }
    // fromUtf8 replaces malformed sequences, so the print and event routes never fail on encoding.
    // The LAN route uses readRawBody instead, because its signature covers the exact bytes.
    co_return QString::fromUtf8(*body);
}

} // namespace

// Reads, checks and prints one request. It answers 413 for an unreadable body and 400 for a body
// that is not a JSON object, a wrongly typed field or missing fields; otherwise it answers with
// the processor's outcome, mapped by statusFor.
QCoro::Task<> LocalIngestServer::_printOne(Connection connection) {
    const LifeToken::Watch alive = _life.watch();
    // Outlives the server; a print handed to it goes on when the server is gone.
    LocalJobProcessor* const processor = _options.processor;
    auto reading = readBody(connection, _options.limits.maxPrintBodyBytes, _options.limits.bodyDeadline);
    const std::optional<QString> text = co_await std::move(reading);
    if (!text) {
        respondError(connection, 413, "body_too_large_or_slow");
        co_return;
    }
    // Turned back into UTF-8 for the parser, now with any malformed bytes replaced.
    const QByteArray utf8 = text->toUtf8();
    // Starts as discarded, so text refused by the nesting check takes the same invalid_json path
    // as text the parser rejects. With exceptions turned off, the parser also yields discarded on
    // bad input.
    Json body = Json(Json::value_t::discarded);
    if (!nestsDeeperThan(utf8, kMaxJsonNesting)) {
        body = Json::parse(utf8.constData(), utf8.constData() + utf8.size(), nullptr, false);
    }
    if (!body.is_object()) {
        logWarning(QStringLiteral("Local print refused: body is not a JSON object"),
                   body.is_discarded()
                       ? QStringLiteral("not JSON, or nested too deeply")
                       : QStringLiteral("JSON of type ") + QString::fromLatin1(body.type_name()));
        respondError(connection, 400, "invalid_json");
        co_return;
    }
    std::optional<PrintJob> job;
    std::optional<QString> wrongField;
    // A wrongly typed field comes back from the intake as an exception naming the field; missing
    // fields come back as an empty result instead.
    try {
        job = LocalPrintIntake::parse(body);
    } catch (const LocalJobFieldException& error) {
        wrongField = error.field();
    }
    if (wrongField) {
        logWarning(QStringLiteral("Local print refused: ") + *wrongField +
                   QStringLiteral(" has the wrong type"));
        respondJson(connection, 400, Json{{"error", "invalid_field"}, {"field", wrongField->toStdString()}});
        co_return;
    }
    if (!job) {
        logWarning(QStringLiteral("Local print refused: ") + LocalPrintIntake::describeRejected(body));
        respondJson(connection, 400,
                    Json{{"error", "missing_fields"},
                         {"required", {"idempotency_key", "service_area_id", "payload"}}});
        co_return;
    }
    // This throw reaches _handleSafely and becomes a 500.
    if (processor == nullptr) {
        throw std::logic_error("the local server has no job processor");
    }
    auto processing = processor->process(*job);
    const LocalPrintResult result = co_await std::move(processing);
    // The runtime's callbacks may be gone with the server.
    if (result.printConfirmed && alive && _options.onLocalPrinted) {
        _options.onLocalPrinted(*job, result);
    }
    // The answer carries the outcome's wire name and, when the processor gave one, its message.
    Json answer{{"status", std::string(wireName(result.outcome))}};
    if (result.message) {
        answer["message"] = result.message->toStdString();
    }
    respondJson(connection, statusFor(result.outcome), answer);
}

// The token is checked before anything joins the queue, so a refused request never holds up the
// print chain.
QCoro::Task<> LocalIngestServer::_handlePrint(Connection connection) {
    const LifeToken::Watch alive = _life.watch();
    if (!authorized(_options.token, *connection)) {
        logWarning(QStringLiteral("Local print refused: wrong or missing x-local-token from ") +
                   connection->peerAddress().toString());
        respondError(connection, 401, "unauthorized");
        co_return;
    }
    // One print at a time, in arrival order: two pushes of one table's receipt never interleave,
    // and the idempotency store sees duplicates in the order they came.
    std::shared_ptr<Settlement> previous = _printTail;
    // Each print sets its own settlement as the tail and waits on the one before it. Settling mine
    // on every path, exceptions included, is what lets the next print start.
    auto mine = std::make_shared<Settlement>();
    _printTail = mine;
    // The exception is held rather than let through, so that mine is settled before it propagates.
    std::exception_ptr error;
    try {
        if (previous) {
            auto waiting = waitSettled(previous);
            co_await std::move(waiting);
        }
        // A server gone meanwhile took the connection with it: nothing is left to read or answer.
        if (alive) {
            auto printing = _printOne(connection);
            co_await std::move(printing);
        }
    } catch (...) {
        error = std::current_exception();
    }
    mine->settle();
    // The tail is cleared only if no later print has queued behind this one. A later print keeps
    // its own settlement as the tail, so the next arrival still waits for it.
    if (alive && _printTail == mine) {
        _printTail.reset();
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

// Reads the event body and hands it to the configured reader and observer. It answers 200 with the
// fixed reply in every case: an unreadable body, a reader returning nothing, or an observer that
// threw.
QCoro::Task<> LocalIngestServer::_handleCashMachineEvent(Connection connection) {
    const LifeToken::Watch alive = _life.watch();
    // The peer is taken before the body is awaited.
    const QHostAddress peer = connection->peerAddress();
    auto reading = readBody(connection, _options.limits.maxEventBodyBytes, _options.limits.bodyDeadline);
    const std::optional<QString> text = co_await std::move(reading);
    if (!text) {
        logWarning(QStringLiteral("Cash machine event body could not be read"));
    } else if (alive && _options.readCashMachineEvent) {
        try {
            const std::optional<CashMachineEvent> event = _options.readCashMachineEvent(peer, *text);
            if (event && _options.onCashMachineEvent) {
                _options.onCashMachineEvent(*event);
            }
        } catch (const std::exception& error) {
            logWarning(QStringLiteral("Cash machine event observer failed"), error);
        }
    }
    // The recycler retries or stalls on anything but success, and the event is only progress.
    respond(connection, HttpResponse{200, "text/xml", LocalIngestServer::kCashMachineEventAnswer});
}

// Serves the captain's side of LAN calls. The op is the path after /lan/; the four x-lan headers
// and the raw body go to LanSyncService::handleNetwork, and its answer is written back with
// X-Lan-Now and X-Lan-Signature headers.
QCoro::Task<> LocalIngestServer::_handleLan(Connection connection) {
    const LifeToken::Watch alive = _life.watch();
    const HttpRequestHead& head = connection->head();
    // sliced(5) drops the five characters of "/lan/", which the route already required, so
    // "/lan/x" looks up "x". An unknown name yields none.
    const std::optional<LanCallOp> op = lanCallOpFromWire(QByteArrayView(head.path).sliced(5));
    // A station that does not serve the LAN, or an unknown op, gets the same 404 as an unknown
    // path, before any body is read.
    if (_options.lan == nullptr || !_options.lan->servesLan() || !op) {
        respondError(connection, 404, "not_found");
        co_return;
    }
    // The headers are copied before the body is awaited. A missing header stays none, and
    // handleNetwork decides what its absence means.
    const LanRequestHeaders headers{head.header("x-lan-device"), head.header("x-lan-nonce"),
                                    head.header("x-lan-signature"), head.header("x-lan-time")};
    const QHostAddress peer = connection->peerAddress();
    auto reading = readRawBody(connection, _options.limits.maxLanBodyBytes, _options.limits.bodyDeadline);
    const std::optional<QByteArray> body = co_await std::move(reading);
    if (!body) {
        respondError(connection, 413, "body_too_large_or_slow");
        co_return;
    }
    // A stopped server may outlive the runtime that owns the LAN service: it answers no more.
    if (!alive || _listener == nullptr || _options.lan == nullptr) {
        co_return;
    }
    const LanNetworkAnswer answer = _options.lan->handleNetwork(headers, *op, *body);
    // Only refusals for a bad or missing signature are logged, with the peer address taken before
    // the wait.
    if (answer.status == 401) {
        logWarning(QStringLiteral("LAN call refused: bad or missing signature from ") + peer.toString());
    }
    HttpResponse response{answer.status};
    if (answer.captainTime) {
        response.headers.append({"X-Lan-Now", QByteArray::number(*answer.captainTime)});
    }
    if (answer.body) {
        response.contentType = "application/json; charset=utf-8";
        response.body = *answer.body;
        // A body answer always carries an X-Lan-Signature header, empty when the service gave no
        // signature.
        response.headers.append({"X-Lan-Signature", answer.signature.value_or(QByteArray())});
    } else {
        // A refusal carries a signature only when the service signed it, as for a clock-skew
        // refusal that binds the captain's time.
        if (answer.signature) {
            response.headers.append({"X-Lan-Signature", *answer.signature});
        }
        response.contentType = "application/json; charset=utf-8";
        // A refusal's body is a fixed error object: not_found for 404 and refused for any other
        // status.
        response.body = answer.status == 404 ? R"({"error":"not_found"})" : R"({"error":"refused"})";
    }
    respond(connection, std::move(response));
}

QCoro::Task<> LocalIngestServer::_handle(Connection connection) {
    // Routes on the head's method and path. notFound, or any value no case handles, falls through
    // to the 404 below.
    switch (localIngestRouteFor(connection->head().method, connection->head().path)) {
    case LocalIngestRoute::preflight:
        respond(connection, HttpResponse{204});
        co_return;
    case LocalIngestRoute::health: {
        // The health answer starts with ok and then takes every key of healthInfo, which may
        // overwrite ok itself.
        Json health{{"ok", true}};
        if (_options.healthInfo) {
            const Json info = _options.healthInfo();
            for (const auto& [key, value] : info.items()) {
                health[key] = value;
            }
        }
        respondJson(connection, 200, health);
        co_return;
    }
    case LocalIngestRoute::print: {
        auto printing = _handlePrint(connection);
        co_await std::move(printing);
        co_return;
    }
    case LocalIngestRoute::cashMachineEvent: {
        auto handling = _handleCashMachineEvent(connection);
        co_await std::move(handling);
        co_return;
    }
    case LocalIngestRoute::lan: {
        auto handling = _handleLan(connection);
        co_await std::move(handling);
        co_return;
    }
    case LocalIngestRoute::notFound:
        break;
    }
    respondError(connection, 404, "not_found");
}

// Runs one request so that no exception leaves the coroutine. Any failure is logged and answered
// 500, which the connection ignores if an answer already went out.
QCoro::Task<> LocalIngestServer::_handleSafely(Connection connection) {
    const LifeToken::Watch alive = _life.watch();
    try {
        auto handling = _handle(connection);
        co_await std::move(handling);
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("Local ingest request error"), error);
        respondError(connection, 500, "internal_error");
    } catch (...) {
        logWarning(QStringLiteral("Local ingest request error"), QStringLiteral("unknown error"));
        respondError(connection, 500, "internal_error");
    }
    // The counter belongs to the server; once the server is gone there is nothing to decrement.
    if (alive) {
        --_inFlight;
    }
}

LocalIngestServer::LocalIngestServer(Options options, QObject* parent)
    : QObject(parent)
    , _options(std::move(options)) {
}

// Aborting each connection closes its socket and settles any pending body, so coroutines waiting
// on a body resume instead of hanging.
LocalIngestServer::~LocalIngestServer() {
    for (LocalIngestConnection* connection : std::as_const(_connections)) {
        connection->abort();
    }
}

// Does nothing when already listening. The platform layer opens the socket exclusively, and it is
// then handed to a QTcpServer. On either failure the descriptor is closed, and a
// LocalIngestBindException carries the system error code, so callers can tell that the port is
// already in use.
QCoro::Task<> LocalIngestServer::start() {
    if (_listener != nullptr) {
        co_return;
    }
    const LocalIngestAddress address = _options.address;
    const quint16 port = _options.port;
    const QString where = addressText(address) + QLatin1Char(':') + QString::number(port);
    const platform::ListenerSocket socket = platform::openExclusiveTcpListener(
        address == LocalIngestAddress::loopback ? 0x7f000001U : 0U, port, 128);
    auto listener = std::make_unique<QTcpServer>();
    if (!socket.isOpen() || !listener->setSocketDescriptor(socket.descriptor)) {
        if (socket.isOpen()) {
            platform::closeSocketDescriptor(socket.descriptor);
        }
        const int code = socket.errorCode;
        logError(QStringLiteral("Local ingest server failed to bind ") + where,
                 QStringLiteral("operating system error ") + QString::number(code));
        throw LocalIngestBindException(QStringLiteral("Could not listen on ") + where, code);
    }
    listener->setParent(this);
    _listener = listener.release();
    connect(_listener, &QTcpServer::newConnection, this, &LocalIngestServer::_accept);
    // The port is read back from the listener, so the log shows the port actually bound rather
    // than the one requested.
    logInfo(QStringLiteral("Local ingest server listening on ") + addressText(address) + QLatin1Char(':') +
            QString::number(_listener->serverPort()));
}

// Closes the listener and aborts every open connection. Handlers still running then see the
// cleared _listener; in the LAN route, they stop without answering.
QCoro::Task<> LocalIngestServer::stop() {
    if (_listener == nullptr) {
        co_return;
    }
    QTcpServer* listener = std::exchange(_listener, nullptr);
    listener->close();
    listener->deleteLater();
    for (LocalIngestConnection* connection : std::as_const(_connections)) {
        connection->abort();
    }
    _connections.clear();
    logInfo(QStringLiteral("Local ingest server stopped"));
}

// None while the server is not listening.
std::optional<quint16> LocalIngestServer::boundPort() const {
    if (_listener == nullptr) {
        return std::nullopt;
    }
    return _listener->serverPort();
}

LocalIngestAddress LocalIngestServer::address() const {
    return _options.address;
}

int LocalIngestServer::requestsInFlight() const {
    return _inFlight;
}

// Takes every pending socket. Each becomes a connection owned by this server and tracked in
// _connections until it is destroyed. A connection over maxConnections is answered 503 at once and
// gets no head handler, so its request is never routed.
void LocalIngestServer::_accept() {
    while (_listener != nullptr && _listener->hasPendingConnections()) {
        QTcpSocket* socket = _listener->nextPendingConnection();
        auto* connection = new LocalIngestConnection(socket, _options.limits, this);
        _connections.insert(connection);
        connect(connection, &QObject::destroyed, this,
                [this, connection] { _connections.remove(connection); });
        // The new connection is already counted, so with the default of 256 the 257th open
        // connection is the first one refused.
        if (_connections.size() > _options.limits.maxConnections) {
            respondError(connection, 503, "busy");
            continue;
        }
        connect(connection, &LocalIngestConnection::headEnded, this,
                [this, connection] { _onHead(connection); });
    }
}

// Runs when a connection's head ends. Malformed and too-large heads are answered 400 and 431
// without routing. Otherwise the request counts toward maxInFlight, so with the default of 32, the
// 33rd concurrent request gets 503.
void LocalIngestServer::_onHead(LocalIngestConnection* connection) {
    switch (connection->headState()) {
    case HttpRequestReader::State::malformed:
        respondError(connection, 400, "bad_request");
        return;
    case HttpRequestReader::State::headTooLarge:
        respondError(connection, 431, "headers_too_large");
        return;
    default:
        break;
    }
    if (_inFlight >= _options.limits.maxInFlight) {
        respondError(connection, 503, "busy");
        return;
    }
    ++_inFlight;
    // The task is started and not awaited here; _handleSafely lowers _inFlight when it ends.
    _handleSafely(connection);
}

} // namespace vostrel
