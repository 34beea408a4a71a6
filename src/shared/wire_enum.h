// Enumerations with wire strings: the string is what JSON and the stores hold. An unknown or
// missing wire string reads as the enumeration's default.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace vostrel {

// Specialised once per enumeration: its default and the wire string of every value.
template <typename E>
struct EnumWire;

// VOSTREL_ENUM_WIRE(Kind, fallback, {Kind::a, "a"}, {Kind::b, "b"}) gives Kind its wire strings.
#define VOSTREL_ENUM_WIRE(E, DEFAULT, ...)                                                                   \
    template <>                                                                                              \
    struct EnumWire<E> {                                                                                     \
        static constexpr E fallback = E::DEFAULT;                                                            \
        static constexpr auto values = std::to_array<std::pair<E, std::string_view>>({__VA_ARGS__});         \
    };

// The wire string of a value, e.g. wireName(PrinterProfile::epsonTmU) == "epson_tm_u".
template <typename E>
constexpr std::string_view wireName(E value) {
    for (const auto& [candidate, name] : EnumWire<E>::values) {
        if (candidate == value) {
            return name;
        }
    }
    return {};
}

template <typename E>
QString wireString(E value) {
    const std::string_view name = wireName(value);
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

// The value named by a wire string; none when the string is not one of the enumeration's.
template <typename E>
constexpr std::optional<E> tryFromWire(std::string_view wire) {
    for (const auto& [value, name] : EnumWire<E>::values) {
        if (name == wire) {
            return value;
        }
    }
    return std::nullopt;
}

// The value named by a wire string; the enumeration's default when the string is unknown.
template <typename E>
constexpr E fromWire(std::string_view wire) {
    return tryFromWire<E>(wire).value_or(EnumWire<E>::fallback);
}

template <typename E>
E fromWire(const QString& wire) {
    const QByteArray utf8 = wire.toUtf8();
    return fromWire<E>(std::string_view(utf8.constData(), size_t(utf8.size())));
}

} // namespace vostrel
