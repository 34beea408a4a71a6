#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

namespace vostrel {

// Where a print key stands on this PC, on every road.
enum class PrintLedgerState {
    // Never printed here, or released for a reprint.
    none,
    // A print began and has not ended. With no print of the key in flight, the run that began it
    // stopped mid-print: paper may have moved.
    attempted,
    // The print ended in doubt: paper may have moved. Until an operator reprints it or marks it
    // printed, it is never printed again and never reported as printed.
    uncertain,
    // The printer took every byte.
    printed,
};

struct PrintLedgerEntry {
    PrintLedgerState state = PrintLedgerState::none;
    // Uncertain only: why the outcome is unknown, as staff are told.
    QString reason;
    // Attempted: when the print began; uncertain: when the doubt arose; printed: when it printed.
    QDateTime since;
};

} // namespace vostrel
