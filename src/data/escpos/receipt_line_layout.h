#pragma once

#include "config/config_enums.h"

#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vostrel {

// Lays out the text of a free receipt line in fixed-width characters: rules across the paper and
// label/amount rows with the amount flush right.
class ReceiptLineLayout {
public:
    explicit ReceiptLineLayout(int width);

    static ReceiptLineLayout forPaper(PaperWidthMillimeters paper);

    int width() const { return _width; }

    // The first character of text repeated across the line; the empty text for an empty text.
    QString rule(const QString& text) const;
    // Left text, spaces, right text, filling the line; an over-long left side is cut so that at
    // least one space stays between the two.
    QString row(const QString& left, const QString& right) const;
    // The text of a line object: its rule, its left/right row, or its plain text.
    QString textFor(const nlohmann::ordered_json& line) const;

private:
    int _width;
};

// A payload's text field as the layout sees it. Control characters would reach the printer as
// commands (a name holding ESC p pulses the drawer, GS V cuts the paper), so tab, line feed,
// vertical tab, form feed and carriage return become a space and every other C0 control, DEL and
// every C1 control is dropped; the layout adds its own line breaks afterwards.
std::string receiptFieldText(std::string_view utf8);

// A JSON value as receipt text: strings as receiptFieldText makes them, numbers and booleans as
// written in JSON, null as the empty text.
std::string receiptTextForm(const nlohmann::ordered_json& value);

} // namespace vostrel
