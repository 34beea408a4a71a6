#include "support/log_capture.h"

#include "shared/remote_log_buffer.h"

#include <QtCore/QRegularExpression>

namespace vostrel::test {

namespace {

// The logger frames every line with a box; message lines start with this.
const QString kLinePrefix = QStringLiteral("\u2502 ");

} // namespace

LogCapture::LogCapture() {
    RemoteLogBuffer::instance().stopCollecting();
    RemoteLogBuffer::instance().startCollecting();
}

LogCapture::~LogCapture() {
    RemoteLogBuffer::instance().stopCollecting();
}

QStringList LogCapture::lines(DiagnosticLineLevel level) {
    for (const DiagnosticLineDto& line : RemoteLogBuffer::instance().take(RemoteLogBuffer::kCapacity)) {
        // Every block also has a line with the time of day and the time since start.
        static const QRegularExpression timeLine(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\(\\+"));
        if (line.text.startsWith(kLinePrefix) &&
            !timeLine.match(line.text.mid(kLinePrefix.size())).hasMatch()) {
            _taken[static_cast<int>(line.level)].append(line.text.mid(kLinePrefix.size()));
        }
    }
    return _taken[static_cast<int>(level)];
}

} // namespace vostrel::test
