/*
 * A SOAP client for a cash machine, posting each operation over HTTPS with the configured
 * certificate hash pinned. Every public method builds the operation's XML content and sends it
 * through _post, which adds an envelope with the next sequence number, logs with the password
 * masked, and rejects any HTTP status but 200. Except for change, every method goes through
 * _postChecked, which also rejects a response whose result code is not 0. Answers are read with
 * the tolerant XML reader into denomination lists and status structs. open returns the SessionID
 * the other calls take, and dispose makes every later post fail before anything is sent.
 */
#include "data/cash/cash_machine_client.h"

#include "data/cash/cash_machine_envelope.h"
#include "data/cash/cash_machine_https.h"
#include "shared/agent_exceptions.h"
#include "shared/logger.h"
#include "shared/tolerant_xml.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QSet>

#include <stdexcept>

namespace vostrel {

namespace {

// Calls whose action is in this set log request and answer at info level in _post; all others log
// at debug. Failures log at error or warning either way.
const QSet<QString>& loudActions() {
    static const QSet<QString> actions{
        QStringLiteral("ChangeOperation"),
        QStringLiteral("ChangeCancelOperation"),
        QStringLiteral("UpdateManualDepositTotalOperation"),
        QStringLiteral("CollectOperation"),
        QStringLiteral("CollectAbortOperation"),
        QStringLiteral("StartReplenishmentFromEntranceOperation"),
        QStringLiteral("EndReplenishmentFromEntranceOperation"),
        QStringLiteral("ReplenishmentFromEntranceCancelOperation"),
        QStringLiteral("UnLockUnitOperation"),
        QStringLiteral("ResetOperation"),
        QStringLiteral("RegisterEventOperation"),
        QStringLiteral("UnRegisterEventOperation"),
    };
    return actions;
}

// typed("Option", "1") gives <Option bru:type="1"/>; only the attribute carries the bru: prefix,
// not the element name.
QString typed(const QString& element, const QString& type) {
    return u'<' + element + QStringLiteral(" bru:type=\"") + type + QStringLiteral("\"/>");
}

// The value is inserted as given, so callers escape free text (credentials, URL, host) with
// escapeCashMachineText and pass numbers raw; textElement("Amount", "500") gives
// <bru:Amount>500</bru:Amount>.
QString textElement(const QString& element, const QString& value) {
    return QStringLiteral("<bru:") + element + u'>' + value + QStringLiteral("</bru:") + element + u'>';
}

// Absence stays absent; a present value is narrowed to int.
std::optional<int> intOf(const std::optional<qint64>& value) {
    return value ? std::optional<int>(int(*value)) : std::nullopt;
}

// Missing fv or rev attributes read as 0, and a missing devid stays absent. A Piece element whose
// text is not a whole number gives 0 pieces, while an unreadable Status gives an absent status.
// Fields whose element is missing keep their constructed value.
CashMachineDenomination denominationOf(const XmlElement& element) {
    CashMachineDenomination line;
    line.currencyCode = element.attributes.value(QStringLiteral("cc"));
    line.faceValue = element.integerAttribute(QStringLiteral("fv")).value_or(0);
    line.revision = int(element.integerAttribute(QStringLiteral("rev")).value_or(0));
    line.deviceId = intOf(element.integerAttribute(QStringLiteral("devid")));
    if (const std::optional<QString> pieces = element.textOf(QStringLiteral("Piece"))) {
        line.pieces = parseWholeInteger(*pieces).value_or(0);
    }
    if (const std::optional<QString> status = element.textOf(QStringLiteral("Status"))) {
        line.status = intOf(parseWholeInteger(*status));
    }
    return line;
}

// Takes each Denomination element findAll returns under content, in that order, with no merging of
// duplicates.
QList<CashMachineDenomination> denominationsIn(const XmlElement& content) {
    QList<CashMachineDenomination> lines;
    for (const XmlElement* element : content.findAll(QStringLiteral("Denomination"))) {
        lines.append(denominationOf(*element));
    }
    return lines;
}

// One Cash element of an answer: its type attribute, absent when integerAttribute finds none, and
// its denominations.
struct CashBlock {
    std::optional<qint64> type;
    QList<CashMachineDenomination> lines;
};

QList<CashBlock> cashBlocks(const XmlElement& document) {
    QList<CashBlock> blocks;
    for (const XmlElement* element : document.findAll(QStringLiteral("Cash"))) {
        blocks.append({element->integerAttribute(QStringLiteral("type")), denominationsIn(*element)});
    }
    return blocks;
}

// Returns the first block of that type, or nullptr. A block without a type never matches. The
// pointer points into blocks, so it is valid only while that list lives.
const CashBlock* blockOfType(const QList<CashBlock>& blocks, qint64 type) {
    for (const CashBlock& block : blocks) {
        if (block.type == type) {
            return &block;
        }
    }
    return nullptr;
}

// For each element: its device id, a flag that is true only when the val attribute is exactly 2,
// and its SerialNo text when present.
QList<CashMachineVerifyFlag> flagsOf(const XmlElement& content, const QString& name) {
    QList<CashMachineVerifyFlag> flags;
    for (const XmlElement* element : content.findAll(name)) {
        flags.append({intOf(element->integerAttribute(QStringLiteral("devid"))),
                      element->integerAttribute(QStringLiteral("val")) == 2,
                      element->textOf(QStringLiteral("SerialNo"))});
    }
    return flags;
}

// An answer with no Cash blocks yields every Denomination in it unmerged. Otherwise only blocks
// whose type is in collectedTypes count, and untyped blocks are skipped.
QList<CashMachineDenomination> collectedOf(const XmlElement& document) {
    const QList<CashBlock> blocks = cashBlocks(document);
    if (blocks.isEmpty()) {
        return denominationsIn(document);
    }
    static const QSet<qint64> collectedTypes{2, 8, 9, 10, 11, 12};
    QList<CashMachineDenomination> merged;
    for (const CashBlock& block : blocks) {
        if (!block.type || !collectedTypes.contains(*block.type)) {
            continue;
        }
        for (const CashMachineDenomination& line : block.lines) {
            // Lines merge when currency, face value, revision and device all match; the first one
            // keeps its status and the later ones only add pieces. For example, 3 and 4 pieces of
            // the same note in blocks of type 2 and 8 give one line of 7.
            auto same = std::find_if(merged.begin(), merged.end(), [&line](const CashMachineDenomination& m) {
                return m.currencyCode == line.currencyCode && m.faceValue == line.faceValue &&
                       m.revision == line.revision && m.deviceId == line.deviceId;
            });
            if (same == merged.end()) {
                merged.append(line);
            } else {
                same->pieces += line.pieces;
            }
        }
    }
    return merged;
}

// Absent when the response element is missing or has no integer result attribute; callers compare
// with 0, so an absent code counts as a refusal.
std::optional<int> resultCodeOf(const XmlElement& document, const QString& responseElement) {
    const XmlElement* response = document.find(responseElement);
    return response == nullptr ? std::nullopt : intOf(response->integerAttribute(QStringLiteral("result")));
}

// Gives "unknown" in messages and logs when the answer carried no result code.
QString codeText(const std::optional<int>& code) {
    return code ? QString::number(*code) : QStringLiteral("unknown");
}

} // namespace

CashMachineClient::CashMachineClient(CashMachineConfig config, Options options)
    : _config(std::move(config))
    , _options(options) {
}

// Only sets the flag; a post already awaiting its answer is not stopped, but the next _post throws
// before building an envelope.
void CashMachineClient::dispose() {
    _disposed = true;
}

QCoro::Task<QByteArray> CashMachineClient::_post(Call call) {
    const QString target = _config.host() + u':' + QString::number(_config.port());
    if (_disposed) {
        throw CashMachineConnectionException(QStringLiteral("Could not reach the cash machine at ") + target +
                                             QStringLiteral(": this connection was already closed."));
    }
    // The sequence number is taken before sending, so a post that later fails still uses up its
    // number. The session is passed as a pointer, null when the call has none.
    const QString envelope = cashMachineEnvelope(call.requestElement, ++_sequence,
                                                 call.session ? &*call.session : nullptr, call.content);
    const bool loud = loudActions().contains(call.action);
    const auto log = [loud](const QString& line) {
        loud ? logInfo(line) : logDebug(line);
    };
    log(QStringLiteral("Cash machine -> ") + call.action + u'\n' +
        maskCashMachinePassword(envelope, _config.password()));

    CashMachineHttpsRequest request;
    request.host = _config.host();
    request.port = _config.port();
    request.path = "/axis2/services/BrueBoxService";
    request.headers = {{"Content-Type", "text/xml; charset=utf-8"},
                       {"SOAPAction", '"' + call.action.toUtf8() + '"'}};
    request.body = envelope.toUtf8();
    // The long limit is used only for calls built with the long-wait flag: change, collect,
    // verifyCollect and the end and cancel of replenishment.
    request.limit = call.longWait ? _options.longTimeout : _options.normalTimeout;
    request.pinnedSha256 = _config.certificateSha256();
    request.maxAnswerBytes = _options.maxAnswerBytes;
    QElapsedTimer elapsed;
    elapsed.start();
    CashMachineHttpAnswer answer;
    // Only connection failures are logged here, naming the target, and then rethrown unchanged;
    // other exception types pass without this log.
    try {
        auto posting = postToCashMachine(std::move(request));
        answer = co_await posting;
    } catch (const CashMachineConnectionException& error) {
        logError(QStringLiteral("Cash machine ") + call.action + QStringLiteral(" never answered from ") +
                     target,
                 error);
        throw;
    }
    // The masked copy is only for logging; the caller gets the raw body.
    const QString body = maskCashMachinePassword(QString::fromUtf8(answer.body), _config.password());
    const QString took = QString::number(elapsed.elapsed()) + QStringLiteral("ms");
    // A non-200 answer is logged at error regardless of the loud set and raises a
    // CashMachineException with no result code, so callers cannot confuse it with a machine
    // refusal.
    if (answer.status != 200) {
        logError(QStringLiteral("Cash machine <- ") + call.action + QStringLiteral(" HTTP ") +
                 QString::number(answer.status) + QStringLiteral(" in ") + took + u'\n' + body);
        throw CashMachineException(call.action + QStringLiteral(" failed (HTTP ") +
                                   QString::number(answer.status) + QStringLiteral(")."));
    }
    log(QStringLiteral("Cash machine <- ") + call.action + QStringLiteral(" in ") + took + u'\n' + body);
    co_return answer.body;
}

// The action and response element are copied before call is moved into _post, because reading them
// from the moved-from call afterwards would give empty strings in the refusal message.
QCoro::Task<QByteArray> CashMachineClient::_postChecked(Call call) {
    const QString action = call.action;
    const QString responseElement = call.responseElement;
    auto posting = _post(std::move(call));
    QByteArray body = co_await posting;
    const std::optional<int> code = resultCodeOf(readTolerantXml(body), responseElement);
    if (code != 0) {
        logWarning(QStringLiteral("Cash machine refused ") + action + QStringLiteral(" (result ") +
                   codeText(code) + QStringLiteral(")\n") +
                   maskCashMachinePassword(QString::fromUtf8(body), _config.password()));
        throw CashMachineException(QStringLiteral("The cash machine refused ") + action +
                                       QStringLiteral(" (result code ") + codeText(code) +
                                       QStringLiteral(")."),
                                   code);
    }
    co_return body;
}

// Sent with no session. Username, password and device name are escaped. Even with result 0, a
// missing or empty SessionID is a failure, since no later call could run without it.
QCoro::Task<QString> CashMachineClient::open() {
    auto posting = _postChecked(
        {QStringLiteral("OpenOperation"), QStringLiteral("OpenRequest"), QStringLiteral("OpenResponse"),
         std::nullopt,
         textElement(QStringLiteral("User"), escapeCashMachineText(_config.username())) +
             textElement(QStringLiteral("UserPwd"), escapeCashMachineText(_config.password())) +
             textElement(QStringLiteral("DeviceName"), escapeCashMachineText(_config.deviceName()))});
    const QByteArray body = co_await posting;
    const std::optional<QString> session = readTolerantXml(body).textOf(QStringLiteral("SessionID"));
    if (!session || session->isEmpty()) {
        throw CashMachineException(
            QStringLiteral("The cash machine opened a session but did not return a SessionID."));
    }
    co_return *session;
}

QCoro::Task<> CashMachineClient::close(QString session) {
    auto posting = _postChecked({QStringLiteral("CloseOperation"),
                                 QStringLiteral("CloseRequest"),
                                 QStringLiteral("CloseResponse"),
                                 session,
                                 {}});
    co_await posting;
}

// Option is type 1 when cash details are wanted, else 0; RequireVerification is added only when
// verification details are asked for.
QCoro::Task<CashMachineStatus> CashMachineClient::getStatus(QString session, bool withCashInfo,
                                                            bool withVerificationInfo) {
    QString content =
        typed(QStringLiteral("Option"), withCashInfo ? QStringLiteral("1") : QStringLiteral("0"));
    if (withVerificationInfo) {
        content += typed(QStringLiteral("RequireVerification"), QStringLiteral("1"));
    }
    auto posting = _postChecked({QStringLiteral("GetStatus"), QStringLiteral("StatusRequest"),
                                 QStringLiteral("StatusResponse"), session, content});
    const QByteArray body = co_await posting;
    const XmlElement document = readTolerantXml(body);
    CashMachineStatus status;
    if (const std::optional<QString> code = document.textOf(QStringLiteral("Code"))) {
        status.code = intOf(parseWholeInteger(*code));
    }
    for (const XmlElement* device : document.findAll(QStringLiteral("DevStatus"))) {
        status.devices.append({intOf(device->integerAttribute(QStringLiteral("devid"))),
                               intOf(device->integerAttribute(QStringLiteral("val"))),
                               intOf(device->integerAttribute(QStringLiteral("st")))});
    }
    // cashIn is set to an empty list first. It then takes the first Cash block whose type is
    // neither 6 nor 7, including an untyped one: blocks of types 6 and 1 give the type 1 block's
    // lines.
    if (withCashInfo) {
        status.cashIn = QList<CashMachineDenomination>();
        for (const CashBlock& block : cashBlocks(document)) {
            if (block.type != 6 && block.type != 7) {
                status.cashIn = block.lines;
                break;
            }
        }
    }
    if (withVerificationInfo) {
        // verification is filled only when the answer has a RequireVerifyInfos element; otherwise
        // it keeps its constructed value.
        if (const XmlElement* infos = document.find(QStringLiteral("RequireVerifyInfos"))) {
            status.verification = CashMachineVerificationNeeds{
                flagsOf(*infos, QStringLiteral("RequireVerifyDenomination")),
                flagsOf(*infos, QStringLiteral("RequireVerifyCollectionContainer")),
                flagsOf(*infos, QStringLiteral("RequireVerifyMixStacker"))};
        }
    }
    co_return status;
}

// Uses _post rather than _postChecked so the answer's in and out blocks can be read before the
// result code is judged. A refusal then carries their totals in CashMachineChangeRefusedException.
QCoro::Task<ChangeResult> CashMachineClient::change(QString session, qint64 amount) {
    const QString action = QStringLiteral("ChangeOperation");
    // The amount goes out converted by toMachineUnits, while requestedAmount keeps the caller's
    // value.
    auto posting = _post(
        {action, QStringLiteral("ChangeRequest"), QStringLiteral("ChangeResponse"), session,
         textElement(QStringLiteral("Amount"), QString::number(cash_machine_money::toMachineUnits(amount))) +
             typed(QStringLiteral("Option"), QStringLiteral("1")),
         true});
    const QByteArray body = co_await posting;
    const XmlElement document = readTolerantXml(body);
    const QList<CashBlock> blocks = cashBlocks(document);
    // The type 1 block is what went in and the type 2 block what came out. A missing block gives
    // an absent total on refusal and an empty list on success.
    const CashBlock* in = blockOfType(blocks, 1);
    const CashBlock* out = blockOfType(blocks, 2);
    const std::optional<int> code = resultCodeOf(document, QStringLiteral("ChangeResponse"));
    if (code != 0) {
        logWarning(QStringLiteral("Cash machine refused ") + action + QStringLiteral(" (result ") +
                   codeText(code) + QStringLiteral(")\n") +
                   maskCashMachinePassword(QString::fromUtf8(body), _config.password()));
        throw CashMachineChangeRefusedException(
            QStringLiteral("The cash machine refused ") + action + QStringLiteral(" (result code ") +
                codeText(code) + QStringLiteral(")."),
            code, in ? std::optional<qint64>(totalMachineUnits(in->lines)) : std::nullopt,
            out ? std::optional<qint64>(totalMachineUnits(out->lines)) : std::nullopt);
    }
    ChangeResult result;
    result.requestedAmount = amount;
    // RoundedAmount is kept as the machine wrote it, with no conversion back from machine units;
    // it is absent when missing or not a whole number.
    if (const std::optional<QString> rounded = document.textOf(QStringLiteral("RoundedAmount"))) {
        result.roundedAmount = parseWholeInteger(*rounded);
    }
    // The element's own text wins when non-blank, else its Amount child; no text, or text that is
    // not a whole number, gives 0. <ManualDeposit><Amount>200</Amount></ManualDeposit> gives 200.
    if (const XmlElement* manual = document.find(QStringLiteral("ManualDeposit"))) {
        const QString own = manual->text.trimmed();
        const std::optional<QString> amountText =
            own.isEmpty() ? manual->textOf(QStringLiteral("Amount")) : std::optional<QString>(own);
        result.manualDeposit = amountText ? parseWholeInteger(*amountText).value_or(0) : 0;
    }
    result.cashIn = in ? in->lines : QList<CashMachineDenomination>();
    result.cashOut = out ? out->lines : QList<CashMachineDenomination>();
    co_return result;
}

QCoro::Task<> CashMachineClient::changeCancel(QString session) {
    auto posting =
        _postChecked({QStringLiteral("ChangeCancelOperation"), QStringLiteral("ChangeCancelRequest"),
                      QStringLiteral("ChangeCancelResponse"), session,
                      typed(QStringLiteral("Option"), QStringLiteral("1"))});
    co_await posting;
}

// Converted with toMachineUnits, the same as in change.
QCoro::Task<> CashMachineClient::updateManualDepositTotal(QString session, qint64 amount) {
    auto posting = _postChecked(
        {QStringLiteral("UpdateManualDepositTotalOperation"),
         QStringLiteral("UpdateManualDepositTotalRequest"),
         QStringLiteral("UpdateManualDepositTotalResponse"), session,
         textElement(QStringLiteral("Amount"), QString::number(cash_machine_money::toMachineUnits(amount)))});
    co_await posting;
}

// Returns nothing when LastResponse is missing or blank; otherwise its text untrimmed.
QCoro::Task<std::optional<QString>> CashMachineClient::lastResponse(QString session) {
    auto posting = _postChecked({QStringLiteral("GetLastResponseOperation"),
                                 QStringLiteral("GetLastResponseRequest"),
                                 QStringLiteral("GetLastResponseResponse"),
                                 session,
                                 {}});
    const QByteArray body = co_await posting;
    const XmlElement document = readTolerantXml(body);
    const XmlElement* last = document.find(QStringLiteral("LastResponse"));
    if (last == nullptr || last->text.trimmed().isEmpty()) {
        co_return std::nullopt;
    }
    co_return last->text;
}

QCoro::Task<> CashMachineClient::registerEvent(QString session, QString url) {
    auto posting =
        _postChecked({QStringLiteral("RegisterEventOperation"), QStringLiteral("RegisterEventRequest"),
                      QStringLiteral("RegisterEventResponse"), session,
                      textElement(QStringLiteral("Url"), escapeCashMachineText(url))});
    co_await posting;
}

// The check runs before anything is posted, so a host with a scheme never reaches the machine. The
// host and port go out as separate Url and Port elements.
QCoro::Task<> CashMachineClient::registerEventOverTcp(QString session, QString host, int port) {
    if (host.contains(QStringLiteral("://"))) {
        throw std::invalid_argument(
            "TCP event registration takes a bare host or IP, never a URL — a scheme here "
            "registers the SOAP transport instead");
    }
    auto posting =
        _postChecked({QStringLiteral("RegisterEventOperation"), QStringLiteral("RegisterEventRequest"),
                      QStringLiteral("RegisterEventResponse"), session,
                      textElement(QStringLiteral("Url"), escapeCashMachineText(host)) +
                          textElement(QStringLiteral("Port"), QString::number(port))});
    co_await posting;
}

// Option type 2. Every Denomination in the answer is returned as listed, whatever Cash block it
// sits in.
QCoro::Task<QList<CashMachineDenomination>> CashMachineClient::dispensableDenominations(QString session) {
    auto posting = _postChecked({QStringLiteral("InventoryOperation"), QStringLiteral("InventoryRequest"),
                                 QStringLiteral("InventoryResponse"), session,
                                 typed(QStringLiteral("Option"), QStringLiteral("2"))});
    const QByteArray body = co_await posting;
    QList<CashMachineDenomination> lines = denominationsIn(readTolerantXml(body));
    co_return lines;
}

// Option type 0. The type 3 block fills holding and the type 4 block fills dispensable; either
// keeps its constructed value when its block is absent.
QCoro::Task<CashMachineInventory> CashMachineClient::inventory(QString session) {
    auto posting = _postChecked({QStringLiteral("InventoryOperation"), QStringLiteral("InventoryRequest"),
                                 QStringLiteral("InventoryResponse"), session,
                                 typed(QStringLiteral("Option"), QStringLiteral("0"))});
    const QByteArray body = co_await posting;
    const XmlElement document = readTolerantXml(body);
    const QList<CashBlock> blocks = cashBlocks(document);
    CashMachineInventory inventory;
    if (const CashBlock* holding = blockOfType(blocks, 3)) {
        inventory.holding = holding->lines;
    }
    if (const CashBlock* dispensable = blockOfType(blocks, 4)) {
        inventory.dispensable = dispensable->lines;
    }
    // Each CashUnit takes its device id from its enclosing CashUnits element. Its max attribute
    // stays a qint64 rather than being narrowed.
    for (const XmlElement* units : document.findAll(QStringLiteral("CashUnits"))) {
        const std::optional<int> device = intOf(units->integerAttribute(QStringLiteral("devid")));
        for (const XmlElement* unit : units->findAll(QStringLiteral("CashUnit"))) {
            inventory.units.append({intOf(unit->integerAttribute(QStringLiteral("unitno"))), device,
                                    intOf(unit->integerAttribute(QStringLiteral("st"))),
                                    unit->integerAttribute(QStringLiteral("max")), denominationsIn(*unit)});
        }
    }
    // Kept as raw text, and set only when the element is present.
    if (const XmlElement* invalid = document.find(QStringLiteral("InvalidCassette"))) {
        inventory.invalidCassette = invalid->text;
    }
    co_return inventory;
}

// Option type 1, and not flagged for the long wait, unlike the end and cancel calls.
QCoro::Task<> CashMachineClient::startReplenishFromEntrance(QString session) {
    auto posting = _postChecked({QStringLiteral("StartReplenishmentFromEntranceOperation"),
                                 QStringLiteral("StartReplenishmentFromEntranceRequest"),
                                 QStringLiteral("StartReplenishmentFromEntranceResponse"), session,
                                 typed(QStringLiteral("Option"), QStringLiteral("1"))});
    co_await posting;
}

// Returns every Denomination in the answer unmerged, unlike the collect calls, which go through
// collectedOf.
QCoro::Task<QList<CashMachineDenomination>> CashMachineClient::endReplenishFromEntrance(QString session) {
    auto posting = _postChecked({QStringLiteral("EndReplenishmentFromEntranceOperation"),
                                 QStringLiteral("EndReplenishmentFromEntranceRequest"),
                                 QStringLiteral("EndReplenishmentFromEntranceResponse"),
                                 session,
                                 {},
                                 true});
    const QByteArray body = co_await posting;
    QList<CashMachineDenomination> lines = denominationsIn(readTolerantXml(body));
    co_return lines;
}

QCoro::Task<QList<CashMachineDenomination>> CashMachineClient::cancelReplenishFromEntrance(QString session) {
    auto posting = _postChecked({QStringLiteral("ReplenishmentFromEntranceCancelOperation"),
                                 QStringLiteral("ReplenishmentFromEntranceCancelRequest"),
                                 QStringLiteral("ReplenishmentFromEntranceCancelResponse"),
                                 session,
                                 {},
                                 true});
    const QByteArray body = co_await posting;
    QList<CashMachineDenomination> lines = denominationsIn(readTolerantXml(body));
    co_return lines;
}

// The scope's integer value is sent as RequireVerification, with an empty Cash block of type 5.
// The collected lines are merged by collectedOf, and the result's second field is true here, where
// collect sets it false.
QCoro::Task<CollectResult> CashMachineClient::verifyCollect(QString session, CashMachineVerifyScope scope) {
    auto posting =
        _postChecked({QStringLiteral("CollectOperation"), QStringLiteral("CollectRequest"),
                      QStringLiteral("CollectResponse"), session,
                      typed(QStringLiteral("Option"), QStringLiteral("0")) +
                          typed(QStringLiteral("Mix"), QStringLiteral("0")) +
                          typed(QStringLiteral("RequireVerification"), QString::number(int(scope))) +
                          typed(QStringLiteral("Cash"), QStringLiteral("5")),
                      true});
    const QByteArray body = co_await posting;
    CollectResult result{collectedOf(readTolerantXml(body)), true};
    co_return result;
}

// Each line becomes one Denomination in a type 5 Cash block, with its currency escaped, devid
// written only when set and Status always 0. An empty list sends an empty Cash element.
QCoro::Task<CollectResult> CashMachineClient::collect(QString session, QList<CashMachineDenomination> lines) {
    QString cash = QStringLiteral("<Cash bru:type=\"5\">");
    for (const CashMachineDenomination& line : lines) {
        cash += QStringLiteral("<Denomination bru:cc=\"") + escapeCashMachineText(line.currencyCode) +
                QStringLiteral("\" bru:fv=\"") + QString::number(line.faceValue) +
                QStringLiteral("\" bru:rev=\"") + QString::number(line.revision) + u'"';
        if (line.deviceId) {
            cash += QStringLiteral(" bru:devid=\"") + QString::number(*line.deviceId) + u'"';
        }
        cash += u'>' + textElement(QStringLiteral("Piece"), QString::number(line.pieces)) +
                textElement(QStringLiteral("Status"), QStringLiteral("0")) +
                QStringLiteral("</Denomination>");
    }
    cash += QStringLiteral("</Cash>");
    auto posting = _postChecked({QStringLiteral("CollectOperation"), QStringLiteral("CollectRequest"),
                                 QStringLiteral("CollectResponse"), session,
                                 typed(QStringLiteral("Option"), QStringLiteral("0")) +
                                     typed(QStringLiteral("Mix"), QStringLiteral("0")) +
                                     typed(QStringLiteral("RequireVerification"), QStringLiteral("0")) + cash,
                                 true});
    const QByteArray body = co_await posting;
    CollectResult result{collectedOf(readTolerantXml(body)), false};
    co_return result;
}

QCoro::Task<> CashMachineClient::collectAbort(QString session) {
    auto posting = _postChecked({QStringLiteral("CollectAbortOperation"),
                                 QStringLiteral("CollectAbortRequest"),
                                 QStringLiteral("CollectAbortResponse"),
                                 session,
                                 {}});
    co_await posting;
}

// The unit's integer value is sent as the Option type.
QCoro::Task<> CashMachineClient::unlockUnit(QString session, CashMachineUnit unit) {
    auto posting = _postChecked({QStringLiteral("UnLockUnitOperation"), QStringLiteral("UnLockUnitRequest"),
                                 QStringLiteral("UnLockUnitResponse"), session,
                                 typed(QStringLiteral("Option"), QString::number(int(unit)))});
    co_await posting;
}

} // namespace vostrel
