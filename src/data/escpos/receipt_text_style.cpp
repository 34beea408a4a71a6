#include "data/escpos/receipt_text_style.h"

namespace vostrel {

int widthMultiplier(ReceiptTextSize size) {
    switch (size) {
    case ReceiptTextSize::normal:
    case ReceiptTextSize::tall:
        return 1;
    case ReceiptTextSize::double_:
        return 2;
    case ReceiptTextSize::huge:
        return 3;
    }
    return 1;
}

int heightMultiplier(ReceiptTextSize size) {
    switch (size) {
    case ReceiptTextSize::normal:
        return 1;
    case ReceiptTextSize::tall:
    case ReceiptTextSize::double_:
        return 2;
    case ReceiptTextSize::huge:
        return 3;
    }
    return 1;
}

char justificationByte(ReceiptAlignment alignment) {
    return char(0x30 + int(alignment));
}

} // namespace vostrel
