// Text for printers that are never sent a code page: every character is reduced to printable ASCII
// (accents dropped, typographic punctuation and currency signs spelled out, the rest left out).
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringView>

#include <optional>
#include <string_view>

namespace vostrel {

// The text with every character replaced through the transliteration table, keeping only line
// feeds and the characters 0x20 to 0x7E of the result.
QString asciiPrinterText(QStringView text);

// The same reduction of UTF-8 text, appended to out as printer bytes.
void appendAsciiPrinterText(std::string_view utf8, QByteArray& out);

// The table's replacement for one code point; none when the table has no entry for it (an empty
// view means the character is dropped on purpose, as zero-width spaces are).
std::optional<std::string_view> printerTransliteration(char32_t codePoint);

// What asciiPrinterText makes of one code point, appended to out.
void appendAsciiPrinterCodePoint(char32_t codePoint, QByteArray& out);

} // namespace vostrel
