#pragma once

#include "shared/agent_exception.h"

namespace vostrel {

// A failure reported by SQLite for one of the local databases. The message names the file and
// carries SQLite's own text, which the lock retry and the logs rely on.
class SqliteException : public AgentException {
public:
    SqliteException(QString message, int resultCode);

    // SQLite's extended result code.
    int resultCode() const noexcept { return _resultCode; }
    int primaryResultCode() const noexcept { return _resultCode & 0xff; }

    // Another connection holds the lock this statement needed; trying again later may succeed.
    bool isLockError() const noexcept;
    // The file is not a database or its contents are damaged; trying again cannot help.
    bool isCorruption() const noexcept;

private:
    int _resultCode;
};

} // namespace vostrel
