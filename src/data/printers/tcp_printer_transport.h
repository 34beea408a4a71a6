#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace vostrel {

// A printer that takes the connection and then stops reading would otherwise hold its send, and
// every job queued behind it on that printer, for ever.
inline constexpr std::chrono::milliseconds kDefaultTcpWriteDeadline = std::chrono::seconds(30);

// Awaited once the printer has taken the connection, right before the first byte goes out: the
// last moment at which nothing can have printed. A failure ends the send with nothing sent.
using BeforeFirstByte = std::function<QCoro::Task<>()>;

// Sends one raw ESC/POS job over a new TCP connection and closes it (port 9100 style printers).
// The connect attempt has no limit of its own beyond the system's; once connected (and
// beforeFirstByte, when given, has ended), all bytes must be taken within writeDeadline.
// Failures: PrinterException "Cannot reach printer ..." or "... did not respond" when nothing was
// handed over; PrintOutcomeUncertainException when the printer may have taken part of the job
// (deadline passed, or the connection broke after bytes went out): sending again may print twice.
QCoro::Task<> sendTcpPrint(QString host, int port, QByteArray bytes,
                           std::chrono::milliseconds writeDeadline = kDefaultTcpWriteDeadline,
                           BeforeFirstByte beforeFirstByte = {});

// "1" for a second, "0.3" for 300 ms: how deadlines appear in messages for staff.
QString secondsText(std::chrono::milliseconds duration);

} // namespace vostrel
