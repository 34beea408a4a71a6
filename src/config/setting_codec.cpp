/*
 * Converts each setting value type to and from the QVariant a settings store holds, with one
 * decode and one encode overload per type, picked by the Setting's type. On decode, a missing,
 * mistyped or malformed stored value becomes the setting's fallback, or an empty value for list
 * and JSON types. JSON that does not parse or has the wrong shape is logged with the setting's
 * decodeWarning when it has one. encode returns an invalid QVariant for values the setting treats
 * as unset. Text and JSON share the helpers below, so load and save apply the same rules.
 */
#include "config/setting_codec.h"

#include "shared/json_fields.h"
#include "shared/logger.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>

namespace vostrel::settingcodec {

namespace {

// The text in the setting's form; none when the form counts it as unset.
std::optional<QString> textInForm(QString text, TextForm form) {
    // asWritten returns at once and keeps even blank text; the other forms fall through to the
    // blank check. With trimmedLowerCase, " Cafe " becomes "cafe" and "   " becomes none, while
    // nonBlank keeps " Cafe " untouched.
    switch (form) {
    case TextForm::asWritten:
        return text;
    case TextForm::nonBlank:
        break;
    case TextForm::trimmed:
        text = text.trimmed();
        break;
    case TextForm::trimmedLowerCase:
        text = text.trimmed().toLower();
        break;
    }
    return text.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(text);
}

std::optional<QString> storedText(const QVariant& stored, TextForm form) {
    // An invalid QVariant means the key is missing.
    return stored.isValid() ? textInForm(stored.toString(), form) : std::nullopt;
}

QVariant textToStore(const std::optional<QString>& text, TextForm form) {
    // Unset text becomes an invalid QVariant, which is how saving blank text removes the key.
    const std::optional<QString> kept = text.has_value() ? textInForm(*text, form) : std::nullopt;
    return kept.has_value() ? QVariant(*kept) : QVariant();
}

std::optional<double> finiteNumber(const QVariant& stored) {
    bool ok = false;
    const double number = stored.toDouble(&ok);
    // NaN and infinities are rejected along with text that is not a number.
    return ok && std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

template <typename E>
E enumFromStored(const QVariant& stored, E fallback) {
    const QByteArray wire = stored.toString().toUtf8();
    // A wire string the enumeration does not know reads as the fallback.
    return tryFromWire<E>(std::string_view(wire.constData(), size_t(wire.size()))).value_or(fallback);
}

// The JSON value stored when it has the expected shape. Absent or empty text is none without a
// word; anything else that does not fit is logged with warning and is none.
std::optional<Json> storedJson(const QVariant& stored, JsonShape shape, const char* warning) {
    const QString text = stored.toString();
    // A missing key also arrives here as empty text, since an invalid QVariant converts to an
    // empty string.
    if (text.isEmpty()) {
        return std::nullopt;
    }
    // Returns nullopt so each failure is a single return, and logs only when the setting names a
    // warning.
    const auto reject = [warning](const auto& why) {
        if (warning != nullptr) {
            logWarning(QString::fromUtf8(warning), why);
        }
        return std::nullopt;
    };
    Json value;
    try {
        // nlohmann's parse throws on malformed text; the exception is logged and turned into none
        // rather than passed up.
        value = Json::parse(text.toStdString());
    } catch (const Json::exception& error) {
        return reject(error);
    }
    if (shape == JsonShape::object) {
        return value.is_object() ? std::optional<Json>(std::move(value))
                                 : reject(QStringLiteral("not a JSON object"));
    }
    if (!value.is_array()) {
        return reject(QStringLiteral("not a JSON array"));
    }
    // [{"a":1}, 2, "x"] is kept as [{"a":1}], whereas a value that is not an array at all was
    // rejected whole above.
    if (shape == JsonShape::arrayOfObjects) {
        Json objects = Json::array();
        std::copy_if(value.begin(), value.end(), std::back_inserter(objects),
                     [](const Json& entry) { return entry.is_object(); });
        return objects;
    }
    return value;
}

QVariant jsonToStore(const Json& value) {
    return QString::fromStdString(value.dump());
}

} // namespace

// A plain INI file gives back text: "true" and "false" are read as well as real booleans.
bool decode(const QVariant& stored, const Setting<bool>& setting) {
    if (!stored.isValid()) {
        return setting.fallback;
    }
    // A real boolean is taken as is. Text is trimmed and lower-cased first, so " TRUE " and "1"
    // are true, while "yes" reads as the fallback.
    if (stored.typeId() == QMetaType::Bool) {
        return stored.toBool();
    }
    const QString text = stored.toString().trimmed().toLower();
    if (text == u"true" || text == u"1") {
        return true;
    }
    if (text == u"false" || text == u"0") {
        return false;
    }
    return setting.fallback;
}

QVariant encode(bool value, const Setting<bool>&) {
    return value;
}

int decode(const QVariant& stored, const Setting<int>& setting) {
    bool ok = false;
    // toInt fails on text that is not a number and on an invalid QVariant, and both give the
    // fallback.
    const int number = stored.toInt(&ok);
    return ok ? number : setting.fallback;
}

QVariant encode(int value, const Setting<int>&) {
    return value;
}

double decode(const QVariant& stored, const Setting<double>& setting) {
    return finiteNumber(stored).value_or(setting.fallback);
}

QVariant encode(double value, const Setting<double>&) {
    return value;
}

std::optional<double> decode(const QVariant& stored, const Setting<std::optional<double>>& setting) {
    const std::optional<double> number = finiteNumber(stored);
    // An unreadable number gives the setting's fallback, which is none unless the setting names
    // one.
    return number.has_value() ? number : setting.fallback;
}

QVariant encode(const std::optional<double>& value, const Setting<std::optional<double>>&) {
    return value.has_value() ? QVariant(*value) : QVariant();
}

QString decode(const QVariant& stored, const Setting<QString>& setting) {
    // The fallback literal is decoded from UTF-8; a null literal gives empty text.
    return storedText(stored, setting.text).value_or(QString::fromUtf8(setting.fallback));
}

QVariant encode(const QString& value, const Setting<QString>& setting) {
    return textToStore(value, setting.text);
}

std::optional<QString> decode(const QVariant& stored, const Setting<std::optional<QString>>& setting) {
    return storedText(stored, setting.text);
}

QVariant encode(const std::optional<QString>& value, const Setting<std::optional<QString>>& setting) {
    return textToStore(value, setting.text);
}

QStringList decode(const QVariant& stored, const Setting<QStringList>& setting) {
    QStringList list;
    const std::optional<Json> array = storedJson(stored, JsonShape::array, setting.decodeWarning);
    if (!array.has_value()) {
        return list;
    }
    for (const Json& element : *array) {
        // Strings are taken as text, nulls are dropped and any other element is kept as its JSON
        // text, so ["a", null, 3, ""] gives "a" and "3".
        const QString text = element.is_string() ? jsonfield::toQString(element.get_ref<const std::string&>())
                             : element.is_null() ? QString()
                                                 : jsonfield::toQString(element.dump());
        if (!text.isEmpty()) {
            list.append(text);
        }
    }
    return list;
}

QVariant encode(const QStringList& value, const Setting<QStringList>&) {
    // An empty list is still written as "[]", so saving it keeps the key rather than removing it.
    Json array = Json::array();
    for (const QString& text : value) {
        array.push_back(jsonfield::fromText(text));
    }
    return jsonToStore(array);
}

Json decode(const QVariant& stored, const Setting<Json>& setting) {
    std::optional<Json> value = storedJson(stored, setting.shape, setting.decodeWarning);
    if (value.has_value()) {
        return std::move(*value);
    }
    // The empty fallback takes the setting's shape: {} for an object and [] for either array
    // shape.
    return setting.shape == JsonShape::object ? Json::object() : Json::array();
}

QVariant encode(const Json& value, const Setting<Json>&) {
    return jsonToStore(value);
}

std::optional<Json> decode(const QVariant& stored, const Setting<std::optional<Json>>& setting) {
    return storedJson(stored, setting.shape, setting.decodeWarning);
}

QVariant encode(const std::optional<Json>& value, const Setting<std::optional<Json>>&) {
    // None encodes as an invalid QVariant, so saving none removes the key.
    return value.has_value() ? jsonToStore(*value) : QVariant();
}

SecondaryDisplayMode decode(const QVariant& stored, const Setting<SecondaryDisplayMode>& setting) {
    return enumFromStored(stored, setting.fallback);
}

QVariant encode(SecondaryDisplayMode value, const Setting<SecondaryDisplayMode>&) {
    // The wire string written here is what enumFromStored reads back.
    return wireString(value);
}

SecondarySlideTransition decode(const QVariant& stored, const Setting<SecondarySlideTransition>& setting) {
    return enumFromStored(stored, setting.fallback);
}

QVariant encode(SecondarySlideTransition value, const Setting<SecondarySlideTransition>&) {
    return wireString(value);
}

} // namespace vostrel::settingcodec
