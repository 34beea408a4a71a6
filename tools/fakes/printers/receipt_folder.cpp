#include "receipt_folder.h"

#include "escpos_text_rendering.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

namespace vostrel::fakes {

namespace {

QString fileLabel(const QString& label) {
    static const QRegularExpression others(QStringLiteral("[^a-z0-9]+"));
    QString cleaned = label.toLower().replace(others, QStringLiteral("-"));
    while (cleaned.startsWith(u'-')) {
        cleaned.remove(0, 1);
    }
    while (cleaned.endsWith(u'-')) {
        cleaned.chop(1);
    }
    return cleaned.isEmpty() ? QStringLiteral("printer") : cleaned;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

ReceiptFolder::ReceiptFolder(QString path)
    : _path(std::move(path)) {
    _usable = !_path.isEmpty() && QDir().mkpath(_path);
    // Number on from what an earlier run left, so nothing there is overwritten.
    if (_usable) {
        const QStringList existing = QDir(_path).entryList({QStringLiteral("*.bin")}, QDir::Files);
        for (const QString& name : existing) {
            _next = qMax(_next, name.section(u'-', 0, 0).toInt() + 1);
        }
    }
}

QString ReceiptFolder::write(const QByteArray& bytes, const QString& label) {
    const EscposTextRendering rendering = renderEscposAsText(bytes);
    if (!_usable || !rendering.printsSomething) {
        return {};
    }
    const QString stem = QDir(_path).filePath(
        QStringLiteral("%1-%2").arg(_next++, 3, 10, QLatin1Char('0')).arg(fileLabel(label)));
    const QString textPath = stem + QStringLiteral(".txt");
    if (!writeFile(stem + QStringLiteral(".bin"), bytes) || !writeFile(textPath, rendering.text.toUtf8())) {
        return {};
    }
    return textPath;
}

} // namespace vostrel::fakes
