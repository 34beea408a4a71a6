/*
 * Builds the text of the recycler's SOAP requests and makes text fit for logs. Outside values are
 * escaped for XML, each request element is wrapped in one fixed envelope, and a password is masked
 * wherever it appears in a request or answer.
 */
#include "data/cash/cash_machine_envelope.h"

#include <QtCore/QRegularExpression>

namespace vostrel {

QString escapeCashMachineText(const QString& text) {
    QString escaped = text;
    // & must be replaced before the others; done later it would rewrite the & of each entity just
    // produced, so < would end up as &amp;lt;.
    escaped.replace(u'&', QStringLiteral("&amp;"));
    escaped.replace(u'<', QStringLiteral("&lt;"));
    escaped.replace(u'>', QStringLiteral("&gt;"));
    escaped.replace(u'"', QStringLiteral("&quot;"));
    escaped.replace(u'\'', QStringLiteral("&apos;"));
    return escaped;
}

QString cashMachineEnvelope(const QString& requestElement, qint64 sequenceNumber, const QString* sessionId,
                            const QString& content) {
    QString body = QStringLiteral("<bru:") + requestElement + QStringLiteral("><bru:SeqNo>") +
                   QString::number(sequenceNumber) + QStringLiteral("</bru:SeqNo>");
    // A null sessionId leaves the SessionID element out altogether, for requests made without a
    // session.
    if (sessionId != nullptr) {
        body += QStringLiteral("<bru:SessionID>") + escapeCashMachineText(*sessionId) +
                QStringLiteral("</bru:SessionID>");
    }
    body += content + QStringLiteral("</bru:") + requestElement + u'>';
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                          "<soapenv:Envelope xmlns:soapenv=\"") +
           QLatin1String(kSoapEnvelopeNamespace) + QStringLiteral("\" xmlns:bru=\"") +
           QLatin1String(kCashMachineSchemaNamespace) + QStringLiteral("\"><soapenv:Header/><soapenv:Body>") +
           body + QStringLiteral("</soapenv:Body></soapenv:Envelope>");
}

QString maskCashMachinePassword(const QString& text, const QString& password) {
    static const QRegularExpression userPwd(
        QStringLiteral(R"((<(?:[A-Za-z0-9]+:)?UserPwd>).*?(</(?:[A-Za-z0-9]+:)?UserPwd>))"),
        QRegularExpression::DotMatchesEverythingOption);
    QString masked = text;
    // \1 and \2 keep the opening and closing tags, prefix included, so only the value between them
    // changes; the lazy .*? stops at the first closing tag, so two UserPwd elements are masked one
    // by one.
    masked.replace(userPwd, QStringLiteral("\\1[redacted]\\2"));
    // A password too short to tell from ordinary text is left to the element rule above.
    if (password.size() >= 4) {
        // Both the escaped form, as it stands inside request XML, and the raw form, as it may
        // appear elsewhere, are replaced; for a password with no special characters the two are
        // identical, and the second call finds nothing left.
        masked.replace(escapeCashMachineText(password), QStringLiteral("[redacted]"));
        masked.replace(password, QStringLiteral("[redacted]"));
    }
    return masked;
}

} // namespace vostrel
