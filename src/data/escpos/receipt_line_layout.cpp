#include "data/escpos/receipt_line_layout.h"

namespace vostrel {
namespace {

// Longer amounts are cut: an amount column wider than this would leave no room for its label.
constexpr qsizetype maxRightLength = 15;

QString jsonText(const nlohmann::ordered_json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return QString();
    }
    return QString::fromStdString(receiptTextForm(*found));
}

QString trimmedEnd(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) {
        --end;
    }
    return text.left(end);
}

} // namespace

std::string receiptFieldText(std::string_view utf8) {
    std::string text;
    text.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size(); ++at) {
        const auto byte = static_cast<unsigned char>(utf8[at]);
        if (byte >= 0x09 && byte <= 0x0D) {
            text.push_back(' ');
        } else if (byte < 0x20 || byte == 0x7F) {
            continue;
        } else if (byte == 0xC2 && at + 1 < utf8.size() && static_cast<unsigned char>(utf8[at + 1]) >= 0x80 &&
                   static_cast<unsigned char>(utf8[at + 1]) <= 0x9F) {
            // U+0080 to U+009F, the C1 controls, in their two-byte UTF-8 form.
            ++at;
        } else {
            text.push_back(utf8[at]);
        }
    }
    return text;
}

std::string receiptTextForm(const nlohmann::ordered_json& value) {
    if (value.is_string()) {
        return receiptFieldText(value.get_ref<const std::string&>());
    }
    if (value.is_null()) {
        return std::string();
    }
    return value.dump();
}

ReceiptLineLayout::ReceiptLineLayout(int width)
    : _width(width) {
}

ReceiptLineLayout ReceiptLineLayout::forPaper(PaperWidthMillimeters paper) {
    return ReceiptLineLayout(paper == PaperWidthMillimeters::mm58 ? 32 : 48);
}

QString ReceiptLineLayout::rule(const QString& text) const {
    if (text.isEmpty()) {
        return QString();
    }
    const qsizetype firstLength = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
    return text.left(firstLength).repeated(_width);
}

QString ReceiptLineLayout::row(const QString& left, const QString& right) const {
    QString rightText = right.trimmed();
    QString leftText = trimmedEnd(left);
    if (rightText.isEmpty()) {
        return leftText;
    }
    if (rightText.size() > maxRightLength) {
        rightText.truncate(maxRightLength);
    }
    const qsizetype available = _width - rightText.size();
    if (leftText.size() > available - 1 && available - 1 > 0) {
        leftText.truncate(available - 1);
    }
    return leftText.leftJustified(available, QLatin1Char(' ')) + rightText;
}

QString ReceiptLineLayout::textFor(const nlohmann::ordered_json& line) const {
    if (!line.is_object()) {
        return QString();
    }
    const QString ruleText = jsonText(line, "rule");
    if (!ruleText.isEmpty()) {
        return rule(ruleText);
    }
    if (line.contains("left") || line.contains("right")) {
        return row(jsonText(line, "left"), jsonText(line, "right"));
    }
    return jsonText(line, "text");
}

} // namespace vostrel
