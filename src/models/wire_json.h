// Readers and writers for the loose members of the backend's JSON: identifiers that come as
// numbers or as text, and identifiers written back as numbers when they are numbers.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel::wirejson {

using Json = nlohmann::ordered_json;

// Any JSON value as text: a string as it is, a number in its shortest form, true/false; null and
// containers give the empty text.
QString anyText(const Json& value);
// The member as anyText; the empty text when missing.
QString anyText(const Json& object, const char* key);
// anyText of the member, trimmed; none when that is empty.
std::optional<QString> trimmedText(const Json& object, const char* key);

// An identifier the backend keeps as a number: a JSON integer when the text is all digits (and
// fits), else the text.
Json idValue(const QString& id);
bool isAllDigits(const QString& text);

// A JSON number truncated towards zero to 64 bits; none for anything else.
std::optional<qint64> truncatedNumber(const Json& value);

// ISO-8601 text as an instant; none when the value is no string or does not parse.
std::optional<QDateTime> isoDateTime(const Json& value);
// UTC ISO-8601 with milliseconds, as the backend is sent times.
QString utcIsoText(const QDateTime& value);

} // namespace vostrel::wirejson
