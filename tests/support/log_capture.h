#pragma once

#include "shared/diagnostic_line_dto.h"

#include <QtCore/QStringList>

namespace vostrel::test {

// Collects what is logged while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The text lines logged at level so far (message and error lines, without the frame).
    QStringList lines(DiagnosticLineLevel level);

private:
    QStringList _taken[4];
};

} // namespace vostrel::test
