#include "data/escpos/qr_code.h"

#include "data/escpos/receipt_build_exception.h"
#include "shared/logger.h"

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace vostrel {
namespace {

constexpr int quietZoneModules = 4;
constexpr int maxNativeModuleSize = 16;

void appendQrFunction(QByteArray& out, const QByteArray& parameters) {
    const auto length = parameters.size();
    out.append("\x1D\x28\x6B", 3);
    out.append(char(length & 0xFF)).append(char((length >> 8) & 0xFF));
    out.append(parameters);
}

} // namespace

QrMatrix encodeQr(const QByteArray& data) {
    struct Free {
        void operator()(QRcode* code) const { QRcode_free(code); }
    };
    const std::unique_ptr<QRcode, Free> code(QRcode_encodeData(
        int(data.size()), reinterpret_cast<const unsigned char*>(data.constData()), 0, QR_ECLEVEL_M));
    if (!code) {
        if (errno == ERANGE) {
            throw ReceiptBuildException(QStringLiteral("The text is too long for a QR code."));
        }
        throw ReceiptBuildException(QStringLiteral("The QR code could not be encoded."));
    }
    QrMatrix matrix;
    matrix.modules = code->width;
    const std::size_t count = std::size_t(code->width) * std::size_t(code->width);
    matrix.dark.resize(count);
    // Bit 0 of each of libqrencode's module bytes is the colour; the others describe the module.
    for (std::size_t index = 0; index < count; ++index) {
        matrix.dark[index] = code->data[index] & 1;
    }
    return matrix;
}

std::optional<QString> payloadQrData(const nlohmann::ordered_json& payload) {
    const auto found = payload.find("qr_data");
    if (found == payload.end() || !found->is_string()) {
        return std::nullopt;
    }
    QString text = QString::fromStdString(found->get_ref<const std::string&>());
    if (text.trimmed().isEmpty()) {
        return std::nullopt;
    }
    return text;
}

std::optional<QByteArray> escposNativeQr(const QString& text, int targetSize) {
    const QByteArray data = text.toUtf8();
    QrMatrix matrix;
    try {
        matrix = encodeQr(data);
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("Native QR failed"), error);
        return std::nullopt;
    }
    const int moduleSize =
        std::min(targetSize / (matrix.modules + 2 * quietZoneModules), maxNativeModuleSize);
    if (moduleSize < 2) {
        return std::nullopt;
    }
    QByteArray out;
    out.reserve(data.size() + 40);
    appendQrFunction(out, QByteArray("\x31\x41\x32\x00", 4));            // model 2
    appendQrFunction(out, QByteArray("\x31\x43", 2) + char(moduleSize)); // module size
    appendQrFunction(out, QByteArray("\x31\x45\x31", 3));                // error correction M
    appendQrFunction(out, QByteArray("\x31\x50\x30", 3) + data);         // store the data
    appendQrFunction(out, QByteArray("\x31\x51\x30", 3));                // print the symbol
    return out;
}

std::optional<QImage> renderQrImage(const QString& text, int targetSize) {
    QrMatrix matrix;
    try {
        matrix = encodeQr(text.toUtf8());
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("QR image failed"), error);
        return std::nullopt;
    }
    const int side = matrix.modules + 2 * quietZoneModules;
    const int moduleSize = targetSize / side;
    if (moduleSize <= 1) {
        return std::nullopt;
    }
    const int height = side * moduleSize;
    const int width = (height + 7) / 8 * 8;
    QImage image(width, height, QImage::Format_Grayscale8);
    std::memset(image.bits(), 0xFF, std::size_t(image.sizeInBytes()));
    for (int row = 0; row < matrix.modules; ++row) {
        // Every pixel row of a module row is the same; draw the first and copy it.
        const int top = (row + quietZoneModules) * moduleSize;
        uchar* line = image.scanLine(top);
        for (int column = 0; column < matrix.modules; ++column) {
            if (matrix.isDark(row, column)) {
                std::memset(line + (column + quietZoneModules) * moduleSize, 0, std::size_t(moduleSize));
            }
        }
        for (int y = top + 1; y < top + moduleSize; ++y) {
            std::memcpy(image.scanLine(y), line, std::size_t(width));
        }
    }
    return image;
}

} // namespace vostrel
