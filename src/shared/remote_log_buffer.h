#pragma once

#include "shared/diagnostic_line_dto.h"
#include "shared/logger.h"

#include <QtCore/QDateTime>
#include <QtCore/QStringList>

#include <deque>
#include <vector>

namespace vostrel {

// The log lines waiting to be sent to the backend. It collects only while the backend has asked
// for them, and is bounded so that a backend that never takes them cannot grow memory.
// Used on the event loop's thread only.
class RemoteLogBuffer {
public:
    static constexpr int kCapacity = 5000;

    RemoteLogBuffer() = default;
    RemoteLogBuffer(const RemoteLogBuffer&) = delete;
    RemoteLogBuffer& operator=(const RemoteLogBuffer&) = delete;

    // The one buffer the logger writes to, created on first use and kept for the whole process.
    static RemoteLogBuffer& instance();

    // The logger's output: every line of one formatted block, redacted, all with the same time.
    void output(LogLevel level, const QStringList& block, const QDateTime& at);

    void startCollecting();
    // Stops and drops whatever was held: the backend no longer wants it.
    void stopCollecting();
    bool isCollecting() const { return _collecting; }

    // Removes and hands out up to count of the oldest lines.
    std::vector<DiagnosticLineDto> take(int count);
    // Puts lines that could not be sent back in front, in their order; when that overfills the
    // buffer they are the oldest and go first.
    void giveBack(std::vector<DiagnosticLineDto> lines);
    int length() const { return static_cast<int>(_lines.size()); }

private:
    void trim();

    std::deque<DiagnosticLineDto> _lines;
    bool _collecting = false;
};

} // namespace vostrel
