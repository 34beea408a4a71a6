/*
 * Reads a recycler's XML event text leniently into a CashMachineEvent, and names and logs such
 * events. The kKinds table ties each kind to its marking element, its machine event number and its
 * log name. parse looks the kind up by number first and by element otherwise, then pulls out the
 * amount, the status code, the inserted lines with their device id, and the paid-out lines.
 * cashMachineEventNumber and cashMachineEventKindName search the same table, so a row added there
 * is known to all three.
 */
#include "models/cash_machine_event.h"

#include "shared/logger.h"
#include "shared/tolerant_xml.h"

#include <array>
#include <utility>

namespace vostrel {

namespace {

// One row of kKinds: element is the XML element that marks the kind, number is the event number
// the machine reports, and name is the text used in logs.
struct KindInfo {
    CashMachineEventKind kind;
    const char* element;
    int number;
    const char* name;
};

// In the order the marking elements are tested.
constexpr std::array<KindInfo, 8> kKinds{{
    {CashMachineEventKind::depositCountMonitor, "eventDepositCountMonitor", 54, "depositCountMonitor"},
    {CashMachineEventKind::depositCountChange, "eventDepositCountChange", 53, "depositCountChange"},
    {CashMachineEventKind::amountDetails, "AmountDetailsEvent", 83, "amountDetails"},
    {CashMachineEventKind::dispenseDetails, "DispenseDetailsEvent", 84, "dispenseDetails"},
    {CashMachineEventKind::statusChange, "StatusChangeEvent", 41, "statusChange"},
    {CashMachineEventKind::preparedChangeExact, "eventPreparedChangeExact", 109, "preparedChangeExact"},
    {CashMachineEventKind::preparedChangeShortage, "eventPreparedChangeShortage", 110,
     "preparedChangeShortage"},
    {CashMachineEventKind::incompleteTransaction, "IncompleteTransactionEvent", 60, "incompleteTransaction"},
}};

// Tries the names in order and returns the first whose text parses as a whole integer. A name that
// is present but unreadable falls through to the next one: EventNo "x" with EventNumber "53" gives
// 53.
std::optional<qint64> firstInteger(const XmlElement& document, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (const std::optional<QString> text = document.textOf(QString::fromLatin1(name))) {
            if (const std::optional<qint64> value = parseWholeInteger(*text)) {
                return value;
            }
        }
    }
    return std::nullopt;
}

// Collects the Denomination elements under content. One without an integer fv attribute is
// skipped, and a missing or unreadable Piece counts as 0 pieces. A null content gives an empty
// list.
QList<CashMachineDepositedDenomination> linesIn(const XmlElement* content) {
    QList<CashMachineDepositedDenomination> lines;
    if (content == nullptr) {
        return lines;
    }
    for (const XmlElement* element : content->findAll(QStringLiteral("Denomination"))) {
        const std::optional<qint64> faceValue = element->integerAttribute(QStringLiteral("fv"));
        if (!faceValue) {
            continue;
        }
        std::optional<qint64> pieces;
        if (const std::optional<QString> text = element->textOf(QStringLiteral("Piece"))) {
            pieces = parseWholeInteger(*text);
        }
        lines.append({element->attributes.value(QStringLiteral("cc")), *faceValue, pieces.value_or(0)});
    }
    return lines;
}

} // namespace

nlohmann::ordered_json CashMachineDepositedDenomination::toJson() const {
    return {{"currency_code", currencyCode.toStdString()}, {"face_value", faceValue}, {"piece", pieces}};
}

// Linear search over the eight rows; other has no row and so gives -1.
int cashMachineEventNumber(CashMachineEventKind kind) {
    for (const KindInfo& info : kKinds) {
        if (info.kind == kind) {
            return info.number;
        }
    }
    return -1;
}

// Falls back to "other" for the kind that has no row in kKinds.
QString cashMachineEventKindName(CashMachineEventKind kind) {
    for (const KindInfo& info : kKinds) {
        if (info.kind == kind) {
            return QString::fromLatin1(info.name);
        }
    }
    return QStringLiteral("other");
}

bool CashMachineEvent::hasProgress() const {
    return depositAmount || statusCode || !deposited.isEmpty() || !change.isEmpty();
}

CashMachineEvent CashMachineEvent::parse(const QString& text) {
    const XmlElement document = readTolerantXml(text.toUtf8());
    CashMachineEvent event;
    event.raw = text;
    // A number that is in no row leaves the kind as other while eventNumber still records it. Once
    // a number was read, the marking elements are not consulted at all.
    if (const std::optional<qint64> number = firstInteger(document, {"EventNo", "EventNumber", "Event"})) {
        event.eventNumber = int(*number);
        for (const KindInfo& info : kKinds) {
            if (info.number == *number) {
                event.kind = info.kind;
            }
        }
    } else {
        // Without a number, the first marking element found in kKinds order decides. A document
        // with both eventDepositCountChange and StatusChangeEvent is therefore depositCountChange.
        for (const KindInfo& info : kKinds) {
            if (document.find(QString::fromLatin1(info.element)) != nullptr) {
                event.kind = info.kind;
                break;
            }
        }
    }
    // MainAmount wins over DepositAmount when both parse.
    event.depositAmount = firstInteger(document, {"MainAmount", "DepositAmount"});
    if (const std::optional<QString> code = document.textOf(QStringLiteral("Code"))) {
        if (const std::optional<qint64> value = parseWholeInteger(*code)) {
            event.statusCode = int(*value);
        }
    }
    // The deposit list comes from the monitor element first and from the change element otherwise.
    // The device id is read only alongside a deposit list.
    const XmlElement* depositList = document.find(QStringLiteral("eventDepositCountMonitor"));
    if (depositList == nullptr) {
        depositList = document.find(QStringLiteral("eventDepositCountChange"));
    }
    if (depositList != nullptr) {
        event.deposited = linesIn(depositList);
        if (const XmlElement* cashier = document.find(QStringLiteral("GlyCashierEvent"))) {
            if (const std::optional<qint64> device = cashier->integerAttribute(QStringLiteral("devid"))) {
                event.deviceId = int(*device);
            }
        }
    }
    // Paid-out lines are read from DispenseDetailsEvent whatever the kind; when the element is
    // absent, linesIn gets null and returns an empty list.
    event.change = linesIn(document.find(QStringLiteral("DispenseDetailsEvent")));
    return event;
}

// A missing number or device id prints as "?". The inserted and change counts are numbers of
// denomination lines, not pieces, and the deposit prints in machine units, e.g. "Cash machine
// event 53 (depositCountChange) deposited=1500 inserted=2@dev1".
void logCashMachineEvent(const CashMachineEvent& event) {
    QString line = QStringLiteral("Cash machine event ") +
                   (event.eventNumber ? QString::number(*event.eventNumber) : QStringLiteral("?")) +
                   QStringLiteral(" (") + cashMachineEventKindName(event.kind) + u')';
    if (event.depositAmount) {
        line += QStringLiteral(" deposited=") + QString::number(*event.depositAmount);
    }
    if (event.statusCode) {
        line += QStringLiteral(" status=") + QString::number(*event.statusCode);
    }
    if (!event.deposited.isEmpty()) {
        line += QStringLiteral(" inserted=") + QString::number(event.deposited.size()) +
                QStringLiteral("@dev") +
                (event.deviceId ? QString::number(*event.deviceId) : QStringLiteral("?"));
    }
    if (!event.change.isEmpty()) {
        line += QStringLiteral(" change=") + QString::number(event.change.size());
    }
    logInfo(line + u'\n' + event.raw);
}

} // namespace vostrel
