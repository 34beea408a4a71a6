#include "shared/json_fields.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace vostrel::jsonfield {

namespace {

const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

} // namespace

QString toQString(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

QString text(const Json& object, const char* key, const QString& fallback) {
    return optionalText(object, key).value_or(fallback);
}

std::optional<QString> optionalText(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return toQString(value->get_ref<const std::string&>());
}

std::optional<int> toInt(const Json& value) {
    constexpr auto intMin = std::numeric_limits<int>::min();
    constexpr auto intMax = std::numeric_limits<int>::max();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number <= std::uint64_t(intMax) ? std::optional<int>(int(number)) : std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        return number >= intMin && number <= intMax ? std::optional<int>(int(number)) : std::nullopt;
    }
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        if (!std::isfinite(number) || number < double(intMin) || number > double(intMax)) {
            return std::nullopt;
        }
        return int(number);
    }
    return std::nullopt;
}

int integer(const Json& object, const char* key, int fallback) {
    return optionalInteger(object, key).value_or(fallback);
}

std::optional<int> optionalInteger(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value == nullptr ? std::nullopt : toInt(*value);
}

std::optional<QDateTime> dateTime(const Json& object, const char* key) {
    const std::optional<QString> value = optionalText(object, key);
    if (!value.has_value() || value->isEmpty()) {
        return std::nullopt;
    }
    return parseStoredDateTime(*value);
}

Json fromText(const QString& value) {
    return Json(value.toStdString());
}

Json fromOptionalText(const std::optional<QString>& value) {
    return value.has_value() ? fromText(*value) : Json(nullptr);
}

Json fromDateTime(const std::optional<QDateTime>& value) {
    return value.has_value() ? fromText(storedDateTimeText(*value)) : Json(nullptr);
}

} // namespace vostrel::jsonfield

namespace vostrel {

std::optional<QDateTime> parseStoredDateTime(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    const QDateTime parsed = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        return std::nullopt;
    }
    return parsed.toLocalTime();
}

QString storedDateTimeText(const QDateTime& value) {
    const QDateTime local = value.toLocalTime();
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

} // namespace vostrel
