#pragma once

#include "config/config_enums.h"

namespace vostrel {

// What a paper width means in printer dots and font A characters.
struct PaperGeometry {
    PaperWidthMillimeters paper;
    int dotsPerLine;
    int charactersPerLine;
    // Logos are held narrower than the paper so a bitmap never reaches the printer's margins.
    int logoMaxWidth;
    // Seven tenths of the line: large enough to scan from a phone, small enough to leave margins.
    int qrTargetSize;

    static PaperGeometry forPaper(PaperWidthMillimeters paper);

    int characterWidth() const { return dotsPerLine / charactersPerLine; }
    int millimeters() const { return paper == PaperWidthMillimeters::mm58 ? 58 : 80; }
};

// A configured paper width in millimetres: 58 is 58 mm paper, anything else is 80 mm.
PaperWidthMillimeters paperWidthFromMillimeters(int millimeters);

} // namespace vostrel
