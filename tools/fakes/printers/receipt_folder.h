#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace vostrel::fakes {

// A folder of printed receipts for a person to look at: each print job as NNN-<label>.bin (the
// bytes as the printer got them) and NNN-<label>.txt (renderEscposAsText), numbered in the order
// they were printed.
class ReceiptFolder {
public:
    // The folder is created when missing.
    explicit ReceiptFolder(QString path);

    bool isUsable() const { return _usable; }
    const QString& path() const { return _path; }

    // Writes one job and gives the .txt file's path; the empty text when the bytes print nothing
    // (a status probe) or a file could not be written. The label is reduced to a-z, 0-9 and "-".
    QString write(const QByteArray& bytes, const QString& label);

private:
    QString _path;
    bool _usable = false;
    int _next = 1;
};

} // namespace vostrel::fakes
