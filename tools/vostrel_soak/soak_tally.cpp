/*
 * Turns each job's backend view and the bytes every printer connection received into a run's
 * figures. For each job it counts whole receipts per connection by their markers, then weighs that
 * count against the job's final status and uncertainty, adding an offender line for each fault
 * that misses the goal.
 */
#include "soak_tally.h"

namespace vostrel {

SoakTally tallySoak(const std::vector<SoakJobView>& jobs, const QList<QByteArray>& connectionBytes) {
    SoakTally tally;
    tally.jobs = int(jobs.size());
    for (const SoakJobView& job : jobs) {
        int whole = 0;
        int torn = 0;
        for (const QByteArray& bytes : connectionBytes) {
            const int starts = int(bytes.count(job.startMarker));
            const int ends = int(bytes.count(job.endMarker));
            // Markers pair only within one connection: 3 starts and 2 ends give 2 whole receipts
            // and 1 torn.
            whole += std::min(starts, ends);
            torn += starts - std::min(starts, ends);
        }
        tally.tornPrints += torn;
        const bool reportedPrinted = job.status == QLatin1String("printed");
        const bool final = reportedPrinted || job.status == QLatin1String("failed");
        // A job still pending or claimed is unfinished, whatever paper it produced.
        if (!final) {
            ++tally.unfinished;
            tally.offenders.append(job.uuid + QStringLiteral(": left ") + job.status);
        }
        if (job.uncertain) {
            ++tally.reportedUncertain;
        } else if (job.status == QLatin1String("failed")) {
            ++tally.failedCertain;
        }
        if (whole == 1) {
            ++tally.printedOnce;
        } else if (whole > 1) {
            ++tally.printedMoreThanOnce;
            if (!job.uncertain) {
                ++tally.certainPrintedMoreThanOnce;
                tally.offenders.append(job.uuid + QStringLiteral(": printed %1 times").arg(whole));
            }
        }
        if (whole > 0 && !reportedPrinted) {
            ++tally.printedNeverReported;
            // An unfinished job is left out here because it is already listed as an offender
            // above.
            if (!job.uncertain && final) {
                ++tally.certainPrintedNeverReported;
                tally.offenders.append(job.uuid + QStringLiteral(": printed, reported ") + job.status);
            }
        }
        if (whole == 0 && reportedPrinted) {
            ++tally.reportedPrintedWithoutPaper;
        }
    }
    return tally;
}

} // namespace vostrel
