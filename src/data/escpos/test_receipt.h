#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>

namespace vostrel {

// The printer test page: brand, "Test Print", and which printer, paper and time it was made for.
// paperWidth is the configured width in millimetres (58 lays it out for 58 mm paper, anything else
// for 80 mm); printedAt is shown as local time.
QByteArray buildTestReceiptBytes(int paperWidth, const QString& displayTarget, const QDateTime& printedAt,
                                 const QString& brandName = QStringLiteral("Vostrel Agent"));

} // namespace vostrel
