// How a receipt line is set: the payload's alignment and size words and the style the ESC/POS text
// builder tracks.
#pragma once

#include "config/config_enums.h"

namespace vostrel {

// Declared in the order of their justification bytes (0x30, 0x31, 0x32).
enum class ReceiptAlignment { left, center, right };
enum class ReceiptTextSize { normal, tall, double_, huge };

template <>
struct EnumWire<ReceiptAlignment> {
    static constexpr ReceiptAlignment fallback = ReceiptAlignment::left;
    static constexpr auto values =
        std::to_array<std::pair<ReceiptAlignment, std::string_view>>({{ReceiptAlignment::left, "left"},
                                                                      {ReceiptAlignment::right, "right"},
                                                                      {ReceiptAlignment::center, "center"}});
};

template <>
struct EnumWire<ReceiptTextSize> {
    static constexpr ReceiptTextSize fallback = ReceiptTextSize::normal;
    static constexpr auto values =
        std::to_array<std::pair<ReceiptTextSize, std::string_view>>({{ReceiptTextSize::normal, "normal"},
                                                                     {ReceiptTextSize::tall, "tall"},
                                                                     {ReceiptTextSize::double_, "double"},
                                                                     {ReceiptTextSize::huge, "huge"}});
};

int widthMultiplier(ReceiptTextSize size);
int heightMultiplier(ReceiptTextSize size);

// The last byte of ESC a for an alignment.
char justificationByte(ReceiptAlignment alignment);

// The style the text builder remembers; the printer starts (and ESC @ returns) to the default.
struct EscposTextStyle {
    ReceiptAlignment alignment = ReceiptAlignment::left;
    bool bold = false;
    int widthMultiplier = 1;
    int heightMultiplier = 1;

    bool operator==(const EscposTextStyle&) const = default;
};

} // namespace vostrel
