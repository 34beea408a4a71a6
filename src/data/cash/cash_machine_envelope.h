#pragma once

#include <QtCore/QString>

namespace vostrel {

// The recycler's schema namespace, bound to the prefix bru in every request.
inline constexpr char kCashMachineSchemaNamespace[] = "http://www.glory.co.jp/bruebox.xsd";
inline constexpr char kSoapEnvelopeNamespace[] = "http://schemas.xmlsoap.org/soap/envelope/";

// Escapes a value taken from outside for element text or an attribute: & first, then < > " '.
QString escapeCashMachineText(const QString& text);

// The whole request document: declaration, envelope, empty header, and the body holding the
// request element, without white space between elements. content follows bru:SeqNo (and
// bru:SessionID, when a session is given) and is already escaped.
QString cashMachineEnvelope(const QString& requestElement, qint64 sequenceNumber, const QString* sessionId,
                            const QString& content);

// Replaces every UserPwd value (any prefix, across lines) with "[redacted]", and any other
// occurrence of the password itself, raw or escaped, so that no log line carries it.
QString maskCashMachinePassword(const QString& text, const QString& password = {});

} // namespace vostrel
