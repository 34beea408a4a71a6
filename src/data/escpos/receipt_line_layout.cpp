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

std::string receiptTextForm(const nlohmann::ordered_json& value) {
    if (value.is_string()) {
        return value.get_ref<const std::string&>();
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
