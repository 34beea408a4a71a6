// Reads a raw ESC/POS print job back as text a person can check: what a demo's receipts folder
// holds next to the bytes. Written from the command set, not from the agent's renderer.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace vostrel::fakes {

struct EscposTextRendering {
    // One line per printed line; commands dropped; a raster image as "[image WxH]" (dots), a QR
    // code as "[QR code]", a barcode as "[barcode]", a drawer kick as "[drawer kick]" and a cut as
    // "--- cut ---".
    QString text;
    // False when the bytes held nothing that prints (empty, or only status requests).
    bool printsSomething = false;
};

EscposTextRendering renderEscposAsText(const QByteArray& bytes);

} // namespace vostrel::fakes
