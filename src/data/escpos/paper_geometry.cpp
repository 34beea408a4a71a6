#include "data/escpos/paper_geometry.h"

namespace vostrel {

PaperGeometry PaperGeometry::forPaper(PaperWidthMillimeters paper) {
    if (paper == PaperWidthMillimeters::mm58) {
        return PaperGeometry{paper, 384, 32, 384, 269};
    }
    return PaperGeometry{paper, 576, 48, 512, 403};
}

PaperWidthMillimeters paperWidthFromMillimeters(int millimeters) {
    return millimeters == 58 ? PaperWidthMillimeters::mm58 : PaperWidthMillimeters::mm80;
}

} // namespace vostrel
