#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <vector>

namespace vostrel {

// One job of a soak run as the backend ended up seeing it, with the markers its receipt carries.
struct SoakJobView {
    QString uuid;
    QByteArray startMarker;
    QByteArray endMarker;
    QString status; // pending, claimed, printed, failed
    bool uncertain = false;
};

// The figures of a run. A print counts only when one connection carried the whole receipt (both
// markers): a receipt torn off by a printer reset is paper the staff throw away, not a print.
struct SoakTally {
    int jobs = 0;
    int printedOnce = 0;
    int printedMoreThanOnce = 0;
    int printedNeverReported = 0;
    int reportedUncertain = 0;
    // The same two faults, counted only among jobs whose outcome is certain: the goal of the run.
    int certainPrintedMoreThanOnce = 0;
    int certainPrintedNeverReported = 0;
    int reportedPrintedWithoutPaper = 0;
    int failedCertain = 0;
    int tornPrints = 0;
    int unfinished = 0;
    QStringList offenders;

    bool goalMet() const {
        return certainPrintedMoreThanOnce == 0 && certainPrintedNeverReported == 0 && unfinished == 0;
    }
};

SoakTally tallySoak(const std::vector<SoakJobView>& jobs, const QList<QByteArray>& connectionBytes);

} // namespace vostrel
