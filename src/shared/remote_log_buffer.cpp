#include "shared/remote_log_buffer.h"

#include "shared/log_redaction.h"

#include <algorithm>

namespace vostrel {

RemoteLogBuffer& RemoteLogBuffer::instance() {
    // Never destroyed: log calls may still arrive while static objects are torn down.
    static auto* buffer = new RemoteLogBuffer();
    return *buffer;
}

void RemoteLogBuffer::output(LogLevel level, const QStringList& block, const QDateTime& at) {
    if (!_collecting) {
        return;
    }
    const DiagnosticLineLevel lineLevel = diagnosticLineLevelFor(level);
    for (const QString& line : block) {
        _lines.push_back(DiagnosticLineDto{at, lineLevel, redactLogLine(line)});
    }
    trim();
}

void RemoteLogBuffer::startCollecting() {
    _collecting = true;
}

void RemoteLogBuffer::stopCollecting() {
    _collecting = false;
    _lines.clear();
}

std::vector<DiagnosticLineDto> RemoteLogBuffer::take(int count) {
    const auto taken = static_cast<std::ptrdiff_t>(std::clamp(count, 0, length()));
    std::vector<DiagnosticLineDto> lines(std::make_move_iterator(_lines.begin()),
                                         std::make_move_iterator(_lines.begin() + taken));
    _lines.erase(_lines.begin(), _lines.begin() + taken);
    return lines;
}

void RemoteLogBuffer::giveBack(std::vector<DiagnosticLineDto> lines) {
    if (!_collecting) {
        return;
    }
    _lines.insert(_lines.begin(), std::make_move_iterator(lines.begin()),
                  std::make_move_iterator(lines.end()));
    trim();
}

void RemoteLogBuffer::trim() {
    while (_lines.size() > static_cast<std::size_t>(kCapacity)) {
        _lines.pop_front();
    }
}

} // namespace vostrel
