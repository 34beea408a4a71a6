// Walks UTF-8 text one code point at a time. Payload strings arrive from the JSON parser as UTF-8;
// reading them in place spares a QString round trip on every receipt line.
#pragma once

#include <cstdint>
#include <string_view>

namespace vostrel {

// Calls visit(codePoint) for each code point; a malformed sequence yields U+FFFD for its first
// byte and decoding resumes at the next one.
template <typename Visit>
void forEachCodePoint(std::string_view utf8, Visit&& visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const std::size_t size = utf8.size();
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            visit(char32_t(lead));
            ++i;
            continue;
        }
        int length = 0;
        char32_t codePoint = 0;
        char32_t minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07;
            minimum = 0x10000;
        }
        bool valid = length > 0 && i + std::size_t(length) <= size;
        for (int k = 1; valid && k < length; ++k) {
            const std::uint8_t next = bytes[i + std::size_t(k)];
            valid = (next & 0xC0) == 0x80;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (!valid || codePoint < minimum || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            visit(char32_t(0xFFFD));
            ++i;
            continue;
        }
        visit(codePoint);
        i += std::size_t(length);
    }
}

} // namespace vostrel
