// What a stored setting is: its key, its value type, its fallback and the store that keeps it. The
// program's settings are defined once each, in config/settings.h; ConfigStorage loads and saves
// any of them through one codec per value type.
#pragma once

#include "config/config_enums.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <nlohmann/json.hpp>

#include <concepts>
#include <optional>
#include <type_traits>

namespace vostrel {

// Where a setting is kept: the plain per-user settings file, or the operating system's credential
// storage for values that carry a secret.
enum class SettingStore { plain, secure };

// What counts as a value of a text setting, and the form it is kept in. Apart from asWritten,
// blank text means the setting is unset: it reads as the fallback, and saving it removes the key.
enum class TextForm {
    // Kept exactly as given, blank text included.
    asWritten,
    // Kept as given when not blank.
    nonBlank,
    // Trimmed, when saved and when read.
    trimmed,
    // Trimmed and lower-cased, when saved and when read.
    trimmedLowerCase,
};

// The shape a JSON setting's stored text must have; anything else reads as the fallback.
enum class JsonShape {
    object,
    array,
    // An array; elements that are not objects are dropped as it is read.
    arrayOfObjects,
};

// A setting's value types; each has one codec in ConfigStorage. An enumeration is kept as its wire
// string.
template <typename T>
concept SettingValue = std::same_as<T, bool> || std::same_as<T, int> || std::same_as<T, double> ||
    std::same_as<T, std::optional<double>> || std::same_as<T, QString> ||
    std::same_as<T, std::optional<QString>> || std::same_as<T, QStringList> ||
    std::same_as<T, nlohmann::ordered_json> || std::same_as<T, std::optional<nlohmann::ordered_json>> ||
    std::same_as<T, SecondaryDisplayMode> || std::same_as<T, SecondarySlideTransition>;

// The fallback of a setting whose values cannot be constants: it reads as empty (none, an empty
// list, JSON of its shape with nothing in it).
struct EmptyFallback {};

// Settings are constants, so their fallbacks are too: text names its fallback by a UTF-8 literal
// (none for empty text).
template <typename T>
using SettingFallback =
    std::conditional_t<std::same_as<T, QString>, const char*,
                       std::conditional_t<std::is_trivially_destructible_v<T>, T, EmptyFallback>>;

template <SettingValue T>
struct Setting {
    // The key in its store, exactly as installers and support scripts know it.
    const char* key;
    SettingStore store = SettingStore::plain;
    // What the setting reads as while its key is missing or its stored value does not decode.
    SettingFallback<T> fallback = {};
    // Text settings only.
    TextForm text = TextForm::asWritten;
    // JSON settings only (a string list is always an array).
    JsonShape shape = JsonShape::array;
    // JSON settings and string lists: logged when the stored text does not decode.
    const char* decodeWarning = nullptr;
};

} // namespace vostrel
