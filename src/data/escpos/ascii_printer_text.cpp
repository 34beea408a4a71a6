#include "data/escpos/ascii_printer_text.h"

#include "data/escpos/utf8_code_points.h"

#include <algorithm>
#include <array>

namespace vostrel {
namespace {

// Runs of accented Latin letters, each mapped to its letter without marks, case kept.
struct AccentRun {
    char32_t first;
    std::string_view bases;
};

constexpr std::array<AccentRun, 28> accentRuns{{
    {0x00C0, "AAAAAA"},
    {0x00C7, "CEEEEIIII"},
    {0x00D1, "NOOOOO"},
    {0x00D9, "UUUUY"},
    {0x00E0, "aaaaaa"},
    {0x00E7, "ceeeeiiii"},
    {0x00F1, "nooooo"},
    {0x00F9, "uuuuy"},
    {0x00FF, "yAaAaAaCcCcCcCcDd"},
    {0x0112, "EeEeEeEeEeGgGgGgGgHh"},
    {0x0128, "IiIiIiIiI"},
    {0x0134, "JjKk"},
    {0x0139, "LlLlLl"},
    {0x0143, "NnNnNn"},
    {0x014C, "OoOoOo"},
    {0x0154, "RrRrRrSsSsSsSsTtTt"},
    {0x0168, "UuUuUuUuUuUuWwYyYZzZzZz"},
    {0x01A0, "Oo"},
    {0x01AF, "Uu"},
    {0x01CD, "AaIiOoUuUuUuUuUu"},
    {0x01DE, "AaAa"},
    {0x01E6, "GgKkOoOo"},
    {0x01F0, "j"},
    {0x01F4, "Gg"},
    {0x01F8, "NnAa"},
    {0x0200, "AaAaEeEeIiIiOoOoRrRrUuUuSsTt"},
    {0x021E, "Hh"},
    {0x0226, "AaEeOoOoOoOoYy"},
}};

struct Replacement {
    char32_t codePoint;
    std::string_view text;
};

// Spaces, zero-width marks, punctuation, currency and ligatures; sorted by code point.
constexpr std::array<Replacement, 69> otherReplacements{{
    {0x00A0, " "},   {0x00A1, "!"},    {0x00A2, "c"},  {0x00A3, "GBP"}, {0x00A5, "JPY"}, {0x00A9, "(c)"},
    {0x00AB, "\""},  {0x00AE, "(R)"},  {0x00B7, "-"},  {0x00BB, "\""},  {0x00BC, "1/4"}, {0x00BD, "1/2"},
    {0x00BE, "3/4"}, {0x00BF, "?"},    {0x00C6, "AE"}, {0x00D0, "D"},   {0x00D7, "x"},   {0x00D8, "O"},
    {0x00DE, "TH"},  {0x00DF, "ss"},   {0x00E6, "ae"}, {0x00F0, "d"},   {0x00F7, "/"},   {0x00F8, "o"},
    {0x00FE, "th"},  {0x0110, "D"},    {0x0111, "d"},  {0x0141, "L"},   {0x0142, "l"},   {0x0152, "OE"},
    {0x0153, "oe"},  {0x2007, " "},    {0x2008, " "},  {0x2009, " "},   {0x200A, " "},   {0x200B, ""},
    {0x200C, ""},    {0x200D, ""},     {0x2010, "-"},  {0x2011, "-"},   {0x2012, "-"},   {0x2013, "-"},
    {0x2014, "-"},   {0x2015, "-"},    {0x2018, "'"},  {0x2019, "'"},   {0x201A, "'"},   {0x201B, "'"},
    {0x201C, "\""},  {0x201D, "\""},   {0x201E, "\""}, {0x201F, "\""},  {0x2022, "-"},   {0x2023, "-"},
    {0x2026, "..."}, {0x202F, " "},    {0x2032, "'"},  {0x2033, "\""},  {0x2044, "/"},   {0x205F, " "},
    {0x20AC, "EUR"}, {0x2122, "(TM)"}, {0x2190, "<-"}, {0x2192, "->"},  {0x2212, "-"},   {0x25AA, "-"},
    {0x25CF, "-"},   {0x3000, " "},    {0xFEFF, ""},
}};
static_assert(std::is_sorted(otherReplacements.begin(), otherReplacements.end(),
                             [](const Replacement& a, const Replacement& b) {
                                 return a.codePoint < b.codePoint;
                             }));

// Everything from U+00A0 to U+024F is looked up directly; that is where nearly all table hits fall.
constexpr char32_t denseFirst = 0x00A0;
constexpr char32_t denseEnd = 0x0250;

struct DenseTable {
    std::array<std::string_view, denseEnd - denseFirst> text{};
    std::array<bool, denseEnd - denseFirst> present{};
};

const DenseTable& denseTable() {
    static const DenseTable table = [] {
        DenseTable built;
        for (const AccentRun& run : accentRuns) {
            for (std::size_t k = 0; k < run.bases.size(); ++k) {
                const std::size_t index = run.first + k - denseFirst;
                built.text[index] = run.bases.substr(k, 1);
                built.present[index] = true;
            }
        }
        for (const Replacement& entry : otherReplacements) {
            if (entry.codePoint >= denseFirst && entry.codePoint < denseEnd) {
                built.text[entry.codePoint - denseFirst] = entry.text;
                built.present[entry.codePoint - denseFirst] = true;
            }
        }
        return built;
    }();
    return table;
}

} // namespace

std::optional<std::string_view> printerTransliteration(char32_t codePoint) {
    if (codePoint < denseFirst) {
        return std::nullopt;
    }
    if (codePoint < denseEnd) {
        const DenseTable& table = denseTable();
        const std::size_t index = codePoint - denseFirst;
        return table.present[index] ? std::optional(table.text[index]) : std::nullopt;
    }
    const auto* found =
        std::lower_bound(otherReplacements.begin(), otherReplacements.end(), codePoint,
                         [](const Replacement& entry, char32_t key) { return entry.codePoint < key; });
    if (found != otherReplacements.end() && found->codePoint == codePoint) {
        return found->text;
    }
    return std::nullopt;
}

void appendAsciiPrinterCodePoint(char32_t codePoint, QByteArray& out) {
    if (codePoint == 0x0A || (codePoint >= 0x20 && codePoint <= 0x7E)) {
        out.append(char(codePoint));
        return;
    }
    // Every replacement in the table is printable ASCII already.
    if (const auto replacement = printerTransliteration(codePoint)) {
        out.append(replacement->data(), qsizetype(replacement->size()));
    }
}

void appendAsciiPrinterText(std::string_view utf8, QByteArray& out) {
    forEachCodePoint(utf8, [&out](char32_t codePoint) { appendAsciiPrinterCodePoint(codePoint, out); });
}

QString asciiPrinterText(QStringView text) {
    if (text.isEmpty()) {
        return QString();
    }
    QByteArray ascii;
    ascii.reserve(text.size());
    for (const char32_t codePoint : text.toUcs4()) {
        appendAsciiPrinterCodePoint(codePoint, ascii);
    }
    return QString::fromLatin1(ascii);
}

} // namespace vostrel
