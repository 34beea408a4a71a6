// QR codes for receipts, either as the printer's own QR command or as a picture we draw.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace vostrel {

// The modules of an encoded symbol, row by row; true is dark.
struct QrMatrix {
    int modules = 0;
    std::vector<std::uint8_t> dark;

    bool isDark(int row, int column) const {
        return dark[std::size_t(row) * std::size_t(modules) + std::size_t(column)] != 0;
    }
};

// Byte mode, error correction level M, the smallest version that holds the data. Throws
// ReceiptBuildException when even version 40 is too small.
QrMatrix encodeQr(const QByteArray& data);

// The payload's "qr_data" when it is a string with something besides white space; as given.
std::optional<QString> payloadQrData(const nlohmann::ordered_json& payload);

// The GS ( k sequence that has the printer draw the code at about targetSize dots; none when the
// modules would come out smaller than two dots (the caller then draws a picture instead).
std::optional<QByteArray> escposNativeQr(const QString& text, int targetSize);

// The code drawn with a quiet zone of four modules, at most targetSize high, its width rounded up
// to a multiple of 8; none when a module would be a single dot or less.
std::optional<QImage> renderQrImage(const QString& text, int targetSize);

} // namespace vostrel
