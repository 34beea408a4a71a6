#include "simulated_cash_recycler.h"

#include "sim_http_server.h"
#include "test_certificate_authority.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QTcpSocket>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vostrel::fakes {

namespace {

std::optional<QString> elementText(const QString& body, const QString& name) {
    const QRegularExpression pattern(QStringLiteral("<(?:\\w+:)?") + name +
                                     QStringLiteral("(?:\\s[^>]*)?>([^<]*)</(?:\\w+:)?") + name + u'>');
    const QRegularExpressionMatch match = pattern.match(body);
    return match.hasMatch() ? std::optional<QString>(match.captured(1)) : std::nullopt;
}

std::optional<QString> typeOf(const QString& body, const QString& name) {
    const QRegularExpression pattern(QStringLiteral("<(?:\\w+:)?") + name +
                                     QStringLiteral("\\s[^>]*?(?:\\w+:)?type=\"([^\"]*)\""));
    const QRegularExpressionMatch match = pattern.match(body);
    return match.hasMatch() ? std::optional<QString>(match.captured(1)) : std::nullopt;
}

QString unescape(QString text) {
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&apos;"), QStringLiteral("'"));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}

QString escape(QString text) {
    text.replace(u'&', QStringLiteral("&amp;"));
    text.replace(u'<', QStringLiteral("&lt;"));
    text.replace(u'>', QStringLiteral("&gt;"));
    text.replace(u'"', QStringLiteral("&quot;"));
    return text;
}

qint64 total(const QList<SimCashLine>& lines) {
    qint64 sum = 0;
    for (const SimCashLine& line : lines) {
        sum += line.faceValue * line.pieces;
    }
    return sum;
}

void addTo(QList<SimCashLine>& stock, const SimCashLine& line) {
    for (SimCashLine& held : stock) {
        if (held.faceValue == line.faceValue && held.deviceId == line.deviceId) {
            held.pieces += line.pieces;
            return;
        }
    }
    stock.append(line);
}

// Pays amount out of stock, largest first; none when the stock cannot make it exactly.
std::optional<QList<SimCashLine>> payOut(QList<SimCashLine>& stock, qint64 amount) {
    QList<SimCashLine> sorted = stock;
    std::sort(sorted.begin(), sorted.end(),
              [](const SimCashLine& a, const SimCashLine& b) { return a.faceValue > b.faceValue; });
    QList<SimCashLine> out;
    qint64 left = amount;
    for (SimCashLine& line : sorted) {
        if (line.faceValue <= 0) {
            continue;
        }
        const qint64 take = std::min(line.pieces, left / line.faceValue);
        if (take > 0) {
            out.append({line.faceValue, take, line.deviceId, line.currency});
            left -= take * line.faceValue;
        }
    }
    if (left != 0) {
        return std::nullopt;
    }
    for (const SimCashLine& given : out) {
        addTo(stock, {given.faceValue, -given.pieces, given.deviceId, given.currency});
    }
    return out;
}

} // namespace

struct SimulatedCashRecycler::Transaction {
    qint64 amount = 0;
    QList<SimCashLine> inserted;
    qint64 manualDeposit = 0;
    std::function<void(SimHttpAction)> respond;
    // The answer went nowhere (the connection was reset when the request came in).
    bool answerLost = false;
};

SimulatedCashRecycler::SimulatedCashRecycler(QObject* parent)
    : QObject(parent)
    , _authority(std::make_unique<TestCertificateAuthority>())
    , _stock({{10000000, 10, 1},
              {5000000, 10, 1},
              {2000000, 10, 1},
              {1000000, 10, 1},
              {500000, 10, 1},
              {200000, 10, 1},
              {100000, 10, 2},
              {50000, 10, 2}}) {
}

SimulatedCashRecycler::~SimulatedCashRecycler() = default;

void SimulatedCashRecycler::playImpostor() {
    _playImpostor = true;
    _impostor = std::make_unique<TestCertificateAuthority>();
}

bool SimulatedCashRecycler::listen(const QHostAddress& address, quint16 port) {
    const TestCertificateAuthority& presented = _playImpostor ? *_impostor : *_authority;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(presented.serverCertificate());
    tls.setPrivateKey(presented.serverKey());
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    _server =
        new SimHttpServer([this](const SimHttpRequest& request) { return _handle(request); }, tls, this);
    return _server->listen(address, port);
}

bool SimulatedCashRecycler::listenControl(quint16 port) {
    _control = new SimHttpServer([this](const SimHttpRequest& request) { return _handleControl(request); },
                                 std::nullopt, this);
    return _control->listen(QHostAddress::LocalHost, port);
}

quint16 SimulatedCashRecycler::controlPort() const {
    return _control ? _control->port() : 0;
}

SimHttpAction SimulatedCashRecycler::_handleControl(const SimHttpRequest& request) {
    using Json = nlohmann::json;
    const auto answer = [](int status, const Json& body) {
        SimHttpAction action;
        action.response = SimHttpResponse::json(status, QByteArray::fromStdString(body.dump()));
        return action;
    };
    const Json body = Json::parse(request.body.toStdString(), nullptr, false);
    const QByteArray path = request.path();
    const auto line = [](const Json& item) {
        return SimCashLine{item.value("face_value", qint64(0)), item.value("pieces", qint64(1)),
                           item.value("device_id", 1)};
    };
    if (request.method == "GET" && path == "/control/info") {
        return answer(200, {{"port", port()},
                            {"fingerprint", fingerprint().toStdString()},
                            {"user", _user.toStdString()},
                            {"password", _password.toStdString()},
                            {"paying", isPaying()},
                            {"amount", payingAmount() ? Json(*payingAmount()) : Json(nullptr)}});
    }
    if (request.method == "GET" && path == "/control/requests") {
        Json list = Json::array();
        for (const SimCashRequest& received : _requests) {
            list.push_back(
                {{"action", received.action.toStdString()}, {"body", received.body.toStdString()}});
        }
        return answer(200, list);
    }
    if (request.method != "POST" || body.is_discarded()) {
        return answer(404, {{"message", "unknown control request"}});
    }
    if (path == "/control/insert" && body.is_object()) {
        insert({line(body)});
        return answer(200, {{"paying", isPaying()}});
    }
    if (path == "/control/faults" && body.is_object()) {
        static const QHash<QString, SimCashFault::Kind> kinds{
            {QStringLiteral("reset"), SimCashFault::Kind::resetAfterTaking},
            {QStringLiteral("late"), SimCashFault::Kind::late},
            {QStringLiteral("cut"), SimCashFault::Kind::cut},
            {QStringLiteral("http500"), SimCashFault::Kind::http500},
            {QStringLiteral("no_result"), SimCashFault::Kind::noResult},
            {QStringLiteral("refuse"), SimCashFault::Kind::refuse},
        };
        const QString kind = QString::fromStdString(body.value("kind", std::string("refuse")));
        if (!kinds.contains(kind)) {
            return answer(400, {{"message", "unknown fault kind"}});
        }
        failNext(QString::fromStdString(body.value("action", std::string())),
                 {kinds.value(kind), body.value("result_code", 0), body.value("delay_ms", 0)});
        return answer(200, Json::object());
    }
    if (path == "/control/expire-sessions") {
        expireSessions(body.is_object() ? body.value("code", 21) : 21);
        return answer(200, Json::object());
    }
    if (path == "/control/stock" && body.is_array()) {
        QList<SimCashLine> stock;
        for (const Json& item : body) {
            stock.append(line(item));
        }
        setStock(stock);
        return answer(200, Json::object());
    }
    if (path == "/control/event" && body.is_object()) {
        sendEvent(QByteArray::fromStdString(body.value("document", std::string())));
        return answer(200, Json::object());
    }
    return answer(404, {{"message", "unknown control request"}});
}

quint16 SimulatedCashRecycler::port() const {
    return _server ? _server->port() : 0;
}

QString SimulatedCashRecycler::fingerprint() const {
    return QString::fromLatin1(
        _authority->serverCertificate().digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

void SimulatedCashRecycler::setCredentials(const QString& user, const QString& password) {
    _user = user;
    _password = password;
}

void SimulatedCashRecycler::setStock(QList<SimCashLine> stock) {
    _stock = std::move(stock);
}

void SimulatedCashRecycler::setAnswerPrefix(const QString& prefix) {
    _prefix = prefix;
}

void SimulatedCashRecycler::failNext(const QString& action, SimCashFault fault) {
    _faults[action].append(fault);
}

void SimulatedCashRecycler::expireSessions(int code) {
    _sessions.clear();
    _staleCode = code;
}

void SimulatedCashRecycler::insertOnStart(QList<SimCashLine> lines) {
    _insertOnStart = std::move(lines);
}

void SimulatedCashRecycler::setEventSourceAddress(const QHostAddress& address) {
    _eventSource = address;
}

std::optional<qint64> SimulatedCashRecycler::payingAmount() const {
    return _transaction ? std::optional<qint64>(_transaction->amount) : std::nullopt;
}

int SimulatedCashRecycler::countOf(const QString& action) const {
    return int(std::count_if(_requests.cbegin(), _requests.cend(),
                             [&action](const SimCashRequest& request) { return request.action == action; }));
}

QString SimulatedCashRecycler::_attr(const QString& name, const QString& value) const {
    return u' ' + (_prefix.isEmpty() ? QString() : _prefix + u':') + name + QStringLiteral("=\"") + value +
           u'"';
}

QString SimulatedCashRecycler::_el(const QString& name, const QString& text) const {
    const QString qualified = (_prefix.isEmpty() ? QString() : _prefix + u':') + name;
    return u'<' + qualified + u'>' + text + QStringLiteral("</") + qualified + u'>';
}

QString SimulatedCashRecycler::_linesXml(const QList<SimCashLine>& lines) const {
    QString xml;
    for (const SimCashLine& line : lines) {
        xml += QStringLiteral("<Denomination") + _attr(QStringLiteral("cc"), line.currency) +
               _attr(QStringLiteral("fv"), QString::number(line.faceValue)) +
               _attr(QStringLiteral("rev"), "0") +
               _attr(QStringLiteral("devid"), QString::number(line.deviceId)) + u'>' +
               _el(QStringLiteral("Piece"), QString::number(line.pieces)) +
               _el(QStringLiteral("Status"), "0") + QStringLiteral("</Denomination>");
    }
    return xml;
}

SimHttpAction SimulatedCashRecycler::_answer(const QString& action, const QString& responseElement,
                                             int result, const QString& content) {
    std::optional<SimCashFault> fault;
    if (auto it = _faults.find(action); it != _faults.end() && !it->isEmpty()) {
        fault = it->takeFirst();
    }
    if (fault && fault->kind == SimCashFault::Kind::refuse) {
        result = fault->resultCode;
    }
    const QString p = _prefix.isEmpty() ? QString() : _prefix + u':';
    const QString ns = _prefix.isEmpty() ? QStringLiteral(" xmlns=\"http://www.glory.co.jp/bruebox.xsd\"")
                                         : QStringLiteral(" xmlns:") + _prefix +
                                               QStringLiteral("=\"http://www.glory.co.jp/bruebox.xsd\"");
    const QString resultAttr = fault && fault->kind == SimCashFault::Kind::noResult
                                   ? QString()
                                   : _attr(QStringLiteral("result"), QString::number(result));
    const QString body =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><soapenv:Envelope "
                       "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body><") +
        p + responseElement + ns + resultAttr + u'>' + content + QStringLiteral("</") + p + responseElement +
        QStringLiteral("></soapenv:Body></soapenv:Envelope>");
    if (action != QStringLiteral("GetLastResponseOperation")) {
        _lastResponse = body;
    }
    SimHttpAction answer;
    answer.response.contentType = "text/xml; charset=utf-8";
    answer.response.body = body.toUtf8();
    if (fault) {
        switch (fault->kind) {
        case SimCashFault::Kind::resetAfterTaking:
            answer.closeWithoutAnswer = true;
            break;
        case SimCashFault::Kind::late:
            answer.delayMs = fault->delayMs;
            break;
        case SimCashFault::Kind::cut:
            answer.cutAnswer = true;
            break;
        case SimCashFault::Kind::http500:
            answer.response.status = 500;
            break;
        default:
            break;
        }
    }
    return answer;
}

SimHttpAction SimulatedCashRecycler::_handle(const SimHttpRequest& request) {
    const QString body = QString::fromUtf8(request.body);
    const QString action =
        QString::fromUtf8(request.header("SOAPAction").value_or(QByteArray())).remove(u'"');
    _requests.append({action, request.body});
    Q_EMIT requestReceived(action);
    const QString seq =
        _el(QStringLiteral("SeqNo"), elementText(body, QStringLiteral("SeqNo")).value_or(QString()));

    if (action == QStringLiteral("OpenOperation")) {
        _lastPassword = unescape(elementText(body, QStringLiteral("UserPwd")).value_or(QString()));
        if (unescape(elementText(body, QStringLiteral("User")).value_or(QString())) != _user ||
            _lastPassword != _password) {
            return _answer(action, QStringLiteral("OpenResponse"), 2, seq);
        }
        const QString session = QStringLiteral("S-") + QString::number(_nextSession++);
        _sessions.insert(session);
        return _answer(action, QStringLiteral("OpenResponse"), 0,
                       seq + _el(QStringLiteral("SessionID"), session));
    }
    const QString responseElement = [&action]() -> QString {
        static const QHash<QString, QString> names{
            {QStringLiteral("GetStatus"), QStringLiteral("StatusResponse")},
            {QStringLiteral("CloseOperation"), QStringLiteral("CloseResponse")},
            {QStringLiteral("ChangeOperation"), QStringLiteral("ChangeResponse")},
            {QStringLiteral("ChangeCancelOperation"), QStringLiteral("ChangeCancelResponse")},
            {QStringLiteral("UpdateManualDepositTotalOperation"),
             QStringLiteral("UpdateManualDepositTotalResponse")},
            {QStringLiteral("GetLastResponseOperation"), QStringLiteral("GetLastResponseResponse")},
            {QStringLiteral("RegisterEventOperation"), QStringLiteral("RegisterEventResponse")},
            {QStringLiteral("InventoryOperation"), QStringLiteral("InventoryResponse")},
            {QStringLiteral("CollectOperation"), QStringLiteral("CollectResponse")},
            {QStringLiteral("UnLockUnitOperation"), QStringLiteral("UnLockUnitResponse")},
        };
        return names.value(action, action + QStringLiteral("Response"));
    }();
    const QString session = elementText(body, QStringLiteral("SessionID")).value_or(QString());
    if (!_sessions.contains(session)) {
        return _answer(action, responseElement, _staleCode, seq);
    }
    if (action == QStringLiteral("CloseOperation")) {
        _sessions.remove(session);
        return _answer(action, responseElement, 0, seq);
    }
    if (action == QStringLiteral("GetStatus")) {
        return _answer(
            action, responseElement, 0,
            seq + _statusContent(typeOf(body, QStringLiteral("Option")) == QStringLiteral("1"),
                                 typeOf(body, QStringLiteral("RequireVerification")) == QStringLiteral("1")));
    }
    if (action == QStringLiteral("CollectOperation")) {
        return _collect(body);
    }
    if (action == QStringLiteral("InventoryOperation")) {
        QList<SimCashLine> dispensable;
        for (const SimCashLine& line : _stock) {
            if (line.pieces > 0) {
                dispensable.append(line);
            }
        }
        QString content = seq;
        if (typeOf(body, QStringLiteral("Option")) == QStringLiteral("2")) {
            content += u"<Cash" + _attr(QStringLiteral("type"), "4") + u'>' + _linesXml(dispensable) +
                       QStringLiteral("</Cash>");
        } else {
            content += u"<Cash" + _attr(QStringLiteral("type"), "3") + u'>' + _linesXml(_stock) +
                       QStringLiteral("</Cash><Cash") + _attr(QStringLiteral("type"), "4") + u'>' +
                       _linesXml(dispensable) + QStringLiteral("</Cash>");
        }
        return _answer(action, responseElement, 0, content);
    }
    if (action == QStringLiteral("RegisterEventOperation")) {
        const QString url = unescape(elementText(body, QStringLiteral("Url")).value_or(QString()));
        if (const std::optional<QString> port = elementText(body, QStringLiteral("Port"))) {
            _eventHost = url;
            _eventPort = port->toInt();
            _eventUrl.reset();
        } else {
            _eventUrl = url;
            _eventHost.reset();
            _eventPort.reset();
        }
        return _answer(action, responseElement, 0, seq);
    }
    if (action == QStringLiteral("GetLastResponseOperation")) {
        return _answer(action, responseElement, 0,
                       seq + _el(QStringLiteral("LastResponse"), escape(_lastResponse)));
    }
    if (action == QStringLiteral("ChangeOperation")) {
        return _change(body);
    }
    if (action == QStringLiteral("ChangeCancelOperation")) {
        return _cancel();
    }
    if (action == QStringLiteral("UpdateManualDepositTotalOperation")) {
        return _manualDeposit(elementText(body, QStringLiteral("Amount")).value_or(QString()).toLongLong());
    }
    return _answer(action, responseElement, 0, seq);
}

QString SimulatedCashRecycler::_statusContent(bool withCash, bool withVerification) const {
    const int code = _transaction ? 3 : 1;
    QString content = _el(QStringLiteral("Status"),
                          _el(QStringLiteral("Code"), QString::number(code)) + QStringLiteral("<DevStatus") +
                              _attr("devid", "1") + _attr("val", "0") + _attr("st", QString::number(code)) +
                              QStringLiteral("/><DevStatus") + _attr("devid", "2") + _attr("val", "0") +
                              _attr("st", QString::number(code)) + QStringLiteral("/>"));
    if (withCash) {
        content += u"<Cash" + _attr(QStringLiteral("type"), "1") + u'>' +
                   _linesXml(_transaction ? _transaction->inserted : QList<SimCashLine>()) +
                   QStringLiteral("</Cash>");
    }
    if (withVerification) {
        QString flags;
        for (int device : {1, 2}) {
            flags += QStringLiteral("<RequireVerifyDenomination") + _attr("devid", QString::number(device)) +
                     _attr("val", _verificationDevice == device ? "2" : "0") + u'>' +
                     _el(QStringLiteral("SerialNo"), QStringLiteral("SN-") + QString::number(device)) +
                     QStringLiteral("</RequireVerifyDenomination>");
        }
        content += _el(QStringLiteral("RequireVerifyInfos"), flags);
    }
    return content;
}

SimHttpAction SimulatedCashRecycler::_collect(const QString& body) {
    const QString action = QStringLiteral("CollectOperation");
    const bool verifying = typeOf(body, QStringLiteral("RequireVerification")) != QStringLiteral("0");
    if (_verificationDevice && !verifying) {
        return _answer(action, QStringLiteral("CollectResponse"), 31, {});
    }
    if (_jamTaken) {
        const QList<SimCashLine> taken = *std::exchange(_jamTaken, std::nullopt);
        return _answer(action, QStringLiteral("CollectResponse"), 33,
                       u"<Cash" + _attr(QStringLiteral("type"), "2") + u'>' + _linesXml(taken) +
                           QStringLiteral("</Cash>"));
    }
    QList<SimCashLine> collected;
    if (verifying) {
        _verificationDevice.reset();
        collected = _stock;
    } else {
        static const QRegularExpression line(QStringLiteral(
            "<Denomination[^>]*?fv=\"(\\d+)\" (?:\\w+:)?rev=\"\\d+\"(?: (?:\\w+:)?devid=\"(\\d+)\")?>"
            "<(?:\\w+:)?Piece>(\\d+)<"));
        for (auto it = line.globalMatch(body); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            collected.append({match.captured(1).toLongLong(), match.captured(3).toLongLong(),
                              match.captured(2).isEmpty() ? 1 : match.captured(2).toInt()});
        }
    }
    for (const SimCashLine& taken : collected) {
        addTo(_stock, {taken.faceValue, -taken.pieces, taken.deviceId, taken.currency});
    }
    // The collected cash is reported as the machine does: split over the blocks it came from.
    return _answer(action, QStringLiteral("CollectResponse"), 0,
                   u"<Cash" + _attr(QStringLiteral("type"), "2") + u'>' + _linesXml(collected.mid(1)) +
                       QStringLiteral("</Cash><Cash") + _attr(QStringLiteral("type"), "9") + u'>' +
                       _linesXml(collected.mid(0, 1)) + QStringLiteral("</Cash>"));
}

SimHttpAction SimulatedCashRecycler::_change(const QString& body) {
    const QString action = QStringLiteral("ChangeOperation");
    if (_transaction) {
        return _answer(action, QStringLiteral("ChangeResponse"), 5, {});
    }
    // A fault scripted for the change decides how its answer travels, once the sale ends.
    std::optional<SimCashFault> fault;
    if (auto it = _faults.find(action); it != _faults.end() && !it->isEmpty()) {
        fault = it->takeFirst();
    }
    if (fault && fault->kind == SimCashFault::Kind::refuse) {
        // Cash scripted for the start was taken before the machine gave up, and it keeps it.
        QString content;
        if (!_insertOnStart.isEmpty()) {
            content = u"<Cash" + _attr(QStringLiteral("type"), "1") + u'>' + _linesXml(_insertOnStart) +
                      QStringLiteral("</Cash><Cash") + _attr(QStringLiteral("type"), "2") +
                      QStringLiteral("/>");
            _insertOnStart.clear();
        }
        _faults[action].prepend(*fault);
        return _answer(action, QStringLiteral("ChangeResponse"), 0, content);
    }
    _transaction = std::make_unique<Transaction>();
    _transaction->amount = elementText(body, QStringLiteral("Amount")).value_or(QString()).toLongLong();
    SimHttpAction held;
    held.deferred = [this, fault](std::function<void(SimHttpAction)> respond) {
        if (!_transaction) {
            return;
        }
        if (fault) {
            _faults[QStringLiteral("ChangeOperation")].prepend(*fault);
            if (fault->kind == SimCashFault::Kind::resetAfterTaking) {
                SimHttpAction reset;
                reset.closeWithoutAnswer = true;
                respond(reset);
                _transaction->answerLost = true;
                respond = [](SimHttpAction) {
                };
            }
        }
        _transaction->respond = std::move(respond);
        if (!_insertOnStart.isEmpty()) {
            QList<SimCashLine> lines = std::move(_insertOnStart);
            _insertOnStart.clear();
            insert(lines);
        }
    };
    return held;
}

void SimulatedCashRecycler::insert(QList<SimCashLine> lines) {
    if (!_transaction) {
        return;
    }
    QString eventLines;
    for (const SimCashLine& line : lines) {
        addTo(_transaction->inserted, line);
    }
    const QString event =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><BbxEventRequest><EventNo>53"
                       "</EventNo><GlyCashierEvent devid=\"") +
        QString::number(lines.value(0).deviceId) + QStringLiteral("\"><eventDepositCountChange>") +
        _linesXml(_transaction->inserted) + QStringLiteral("</eventDepositCountChange><DepositAmount>") +
        QString::number(total(_transaction->inserted)) +
        QStringLiteral("</DepositAmount></GlyCashierEvent></BbxEventRequest>");
    sendEvent(event.toUtf8());
    _tryFinish();
}

void SimulatedCashRecycler::_tryFinish() {
    if (!_transaction || !_transaction->respond) {
        return;
    }
    if (total(_transaction->inserted) + _transaction->manualDeposit >= _transaction->amount) {
        _settle(0, false);
    }
}

void SimulatedCashRecycler::_settle(int result, bool returnInserted) {
    std::unique_ptr<Transaction> transaction = std::move(_transaction);
    QList<SimCashLine> out;
    const QList<SimCashLine> in = transaction->inserted;
    if (returnInserted) {
        out = in;
    } else {
        QList<SimCashLine> stock = _stock;
        for (const SimCashLine& line : in) {
            addTo(stock, line);
        }
        const qint64 owed = total(in) + transaction->manualDeposit - transaction->amount;
        if (std::optional<QList<SimCashLine>> change = payOut(stock, owed)) {
            _stock = stock;
            out = *change;
        } else {
            result = 10;
            out = in;
        }
    }
    QString content = _el(QStringLiteral("Amount"), QString::number(transaction->amount));
    if (result == 0) {
        content += _el(QStringLiteral("RoundedAmount"), QString::number(transaction->amount));
        if (transaction->manualDeposit > 0) {
            content += _el(QStringLiteral("ManualDeposit"),
                           _el(QStringLiteral("Amount"), QString::number(transaction->manualDeposit)));
        }
    }
    content += u"<Cash" + _attr(QStringLiteral("type"), "1") + u'>' + _linesXml(in) +
               QStringLiteral("</Cash><Cash") + _attr(QStringLiteral("type"), "2") + u'>' + _linesXml(out) +
               QStringLiteral("</Cash>");
    SimHttpAction answer =
        _answer(QStringLiteral("ChangeOperation"), QStringLiteral("ChangeResponse"), result, content);
    transaction->respond(answer);
    Q_EMIT changeFinished(result);
}

SimHttpAction SimulatedCashRecycler::_cancel() {
    const QString action = QStringLiteral("ChangeCancelOperation");
    if (!_transaction) {
        return _answer(action, QStringLiteral("ChangeCancelResponse"), 0, {});
    }
    if (_faults.value(action).isEmpty()) {
        SimHttpAction answer = _answer(action, QStringLiteral("ChangeCancelResponse"), 0, {});
        // The machine gives the inserted cash back and ends the sale once it has answered.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (_transaction && _transaction->respond) {
                    _settle(1, true);
                }
            },
            Qt::QueuedConnection);
        return answer;
    }
    return _answer(action, QStringLiteral("ChangeCancelResponse"), 0, {});
}

SimHttpAction SimulatedCashRecycler::_manualDeposit(qint64 amount) {
    SimHttpAction answer =
        _answer(QStringLiteral("UpdateManualDepositTotalOperation"),
                QStringLiteral("UpdateManualDepositTotalResponse"), _transaction ? 0 : 3, {});
    if (_transaction) {
        _transaction->manualDeposit = amount;
        if (!_holdAfterManual) {
            QMetaObject::invokeMethod(
                this, [this] { _tryFinish(); }, Qt::QueuedConnection);
        }
    }
    return answer;
}

void SimulatedCashRecycler::release() {
    _holdAfterManual = false;
    _tryFinish();
}

void SimulatedCashRecycler::sendEvent(const QByteArray& document) {
    _deliver(document + QByteArray(1, '\0'), _eventHost.has_value(), document);
}

void SimulatedCashRecycler::sendRawEventBytes(const QByteArray& bytes) {
    _deliver(bytes, true, {});
}

void SimulatedCashRecycler::_deliver(const QByteArray& bytes, bool framed, const QByteArray& document) {
    QString host;
    int port = 0;
    QByteArray wire;
    if (framed && _eventHost && _eventPort) {
        host = *_eventHost;
        port = *_eventPort;
        wire = bytes;
    } else if (_eventUrl) {
        const QUrl url(*_eventUrl);
        host = url.host();
        port = url.port(80);
        wire = "POST " + url.path().toUtf8() + " HTTP/1.1\r\nHost: " + host.toUtf8() + ':' +
               QByteArray::number(port) +
               "\r\nContent-Type: text/xml\r\nContent-Length: " + QByteArray::number(document.size()) +
               "\r\nConnection: close\r\n\r\n" + document;
    } else {
        return;
    }
    auto* socket = new QTcpSocket(this);
    socket->bind(_eventSource, 0);
    connect(socket, &QTcpSocket::connected, socket, [socket, wire] { socket->write(wire); });
    connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] {
        if (socket->bytesToWrite() == 0) {
            Q_EMIT eventSent();
            socket->disconnectFromHost();
        }
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::errorOccurred, socket, [socket] { socket->deleteLater(); });
    socket->connectToHost(host, quint16(port));
}

} // namespace vostrel::fakes
