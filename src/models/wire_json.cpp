#include "models/wire_json.h"

#include <cmath>
#include <limits>

namespace vostrel::wirejson {

QString anyText(const Json& value) {
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    if (value.is_number_integer() || value.is_number_float() || value.is_boolean()) {
        return QString::fromStdString(value.dump());
    }
    return {};
}

QString anyText(const Json& object, const char* key) {
    if (!object.is_object()) {
        return {};
    }
    const auto it = object.find(key);
    return it == object.end() ? QString() : anyText(*it);
}

std::optional<QString> trimmedText(const Json& object, const char* key) {
    QString text = anyText(object, key).trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text;
}

bool isAllDigits(const QString& text) {
    if (text.isEmpty()) {
        return false;
    }
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    return true;
}

Json idValue(const QString& id) {
    if (isAllDigits(id)) {
        bool ok = false;
        const qulonglong number = id.toULongLong(&ok);
        if (ok) {
            return Json(static_cast<std::uint64_t>(number));
        }
    }
    return Json(id.toStdString());
}

std::optional<qint64> truncatedNumber(const Json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto number = value.get<std::uint64_t>();
            if (number > std::uint64_t(std::numeric_limits<qint64>::max())) {
                return std::nullopt;
            }
            return qint64(number);
        }
        return value.get<qint64>();
    }
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        if (!std::isfinite(number) || number >= 9.2e18 || number <= -9.2e18) {
            return std::nullopt;
        }
        return qint64(number);
    }
    return std::nullopt;
}

std::optional<QDateTime> isoDateTime(const Json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        parsed = QDateTime::fromString(text, Qt::ISODate);
    }
    if (!parsed.isValid()) {
        return std::nullopt;
    }
    return parsed;
}

QString utcIsoText(const QDateTime& value) {
    return value.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace vostrel::wirejson
