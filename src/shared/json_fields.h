// Lenient readers and writers for the members of the records' JSON forms (settings and backend
// records alike). A member of the wrong type reads as missing: older installs and other devices
// wrote these forms, and one odd member must not cost the whole record.
#pragma once

#include "shared/wire_enum.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel::jsonfield {

using Json = nlohmann::ordered_json;

// The member's text; fallback when it is missing or not a string.
QString text(const Json& object, const char* key, const QString& fallback = {});
std::optional<QString> optionalText(const Json& object, const char* key);

// Any JSON number, truncated towards zero; none when it is not a number or does not fit an int.
std::optional<int> toInt(const Json& value);
int integer(const Json& object, const char* key, int fallback);
std::optional<int> optionalInteger(const Json& object, const char* key);

// The enumeration named by the member's wire string; its default when missing or unknown.
template <typename E>
E enumeration(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return EnumWire<E>::fallback;
    }
    return fromWire<E>(std::string_view(it->get_ref<const std::string&>()));
}

// A date-time member, read only from a non-empty string; anything unparseable is none.
std::optional<QDateTime> dateTime(const Json& object, const char* key);

Json fromText(const QString& value);
// JSON null when absent.
Json fromOptionalText(const std::optional<QString>& value);
Json fromDateTime(const std::optional<QDateTime>& value);

template <typename E>
Json fromEnum(E value) {
    return Json(std::string(wireName(value)));
}

QString toQString(const std::string& utf8);

} // namespace vostrel::jsonfield

namespace vostrel {

// Times kept in the settings: ISO-8601 text of local time. Parsing accepts what earlier installs
// and the backend wrote (with or without a UTC offset or "Z", any fraction of a second, a space
// instead of "T", a date alone) and gives the instant as a local time value.
std::optional<QDateTime> parseStoredDateTime(const QString& text);

// Local time with milliseconds and the UTC offset, so the text names one instant even after the
// PC's time zone changes.
QString storedDateTimeText(const QDateTime& value);

} // namespace vostrel
