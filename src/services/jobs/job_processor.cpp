/*
 * Processes one claimed print job. It guards against printing the same idempotency key twice at
 * once, leases the claim while printing, and reports the result to the backend. runJob first
 * checks the local ledger so a job that printed, or may have printed, is reported again without
 * printing. Otherwise it picks a target printer or service-area binding and prints. print marks
 * the key attempted before the first byte and printed afterwards, and clears the mark when nothing
 * was sent. An uncertain send gets a grace wait before it is recorded and reported uncertain. A
 * printer failure with nothing sent on a bound printer gets one mDNS self-heal and one more try.
 */
#include "services/jobs/job_processor.h"

#include "data/api/api_client.h"
#include "data/api/jobs_api.h"
#include "data/escpos/receipt_build_exception.h"
#include "data/escpos/receipt_renderer.h"
#include "data/escpos/resend_notice.h"
#include "data/store/idempotency_store.h"
#include "services/jobs/job_lease.h"
#include "services/printing/printer_rediscovery.h"
#include "services/printing/settlement.h"
#include "shared/agent_exceptions.h"
#include "shared/logger.h"

namespace vostrel {

// What one job works with. The job carries it to its final report even when the processor is
// destroyed meanwhile; the processor's own records it keeps only while the processor lives.
struct JobProcessor::Run {
    // Shared, so the job keeps its configuration after the processor is gone.
    std::shared_ptr<Parts> parts;
    // Becomes null when the client is destroyed; apiOf turns that into a NetworkException.
    QPointer<ApiClient> api;
    // Dereferenced only while alive reports the processor still lives.
    JobProcessor* processor;
    LifeToken::Watch alive;

    // In-memory record for this run of the process only; returns nothing once the processor is
    // gone.
    std::optional<UncertainPrint> uncertainPrint(const QString& key) const {
        if (!alive) {
            return std::nullopt;
        }
        const auto found = processor->_uncertainPrints.constFind(key);
        if (found == processor->_uncertainPrints.cend()) {
            return std::nullopt;
        }
        return *found;
    }

    void noteUncertain(const QString& key, const QString& message,
                       const std::optional<QString>& printerId) const {
        if (alive) {
            processor->_uncertainPrints.insert(key, UncertainPrint{message, printerId});
        }
    }
};

namespace {

using Run = JobProcessor::Run;
using LeasePtr = std::shared_ptr<JobLease>;
using std::chrono::milliseconds;

// Failure codes sent to the backend with a claimed job's fail report.
const QString kPrinterError = QStringLiteral("printer_error");
const QString kTargetNotFound = QStringLiteral("target_not_found");
const QString kOther = QStringLiteral("other");

// Prefers the agent's own message over what(), which is read as UTF-8.
QString errorText(const std::exception& error) {
    if (const auto* own = dynamic_cast<const AgentException*>(&error)) {
        return own->message();
    }
    return QString::fromUtf8(error.what());
}

QString quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

ApiClient& apiOf(const Run& run) {
    if (run.api.isNull()) {
        throw NetworkException(QStringLiteral("The connection to the server was closed"));
    }
    return *run.api;
}

// A newer claim of the same job may have reached the lease while it printed: reports speak for it.
PrintJob reportedJob(const PrintJob& job, const LeasePtr& lease) {
    // With no lease, the job as received is reported.
    return lease ? lease->job() : job;
}

// A claimed job completes under its token. A true answer means another claim held the job, which
// is only logged. An unclaimed job completes by uuid alone.
QCoro::Task<> reportComplete(Run run, PrintJob job, LeasePtr lease) {
    const PrintJob current = reportedJob(job, lease);
    JobsApi jobs(apiOf(run));
    if (current.claimToken) {
        auto completing = jobs.completeClaimedJob(current.uuid, *current.claimToken);
        const bool superseded = co_await std::move(completing);
        if (superseded) {
            logWarning(QStringLiteral("Job ") + current.uuid +
                       QStringLiteral(" printed here while another claim held it: possible duplicate print"));
        }
        co_return;
    }
    auto completing = jobs.completeJob(current.uuid);
    co_await std::move(completing);
}

// uncertain tells the backend the print may have reached paper; printerId is sent only for claimed
// jobs.
struct Failure {
    QString message;
    QString code;
    std::optional<QString> printerId;
    bool uncertain = false;
};

// A refused fail is logged and not retried. An unclaimed job sends only its message, without code,
// flag or printer.
QCoro::Task<> reportFail(Run run, PrintJob job, LeasePtr lease, Failure failure) {
    const PrintJob current = reportedJob(job, lease);
    JobsApi jobs(apiOf(run));
    if (current.claimToken) {
        JobFailRequestDto request;
        request.errorMessage = failure.message;
        request.claimToken = current.claimToken;
        request.failureCode = failure.code;
        request.uncertain = failure.uncertain;
        request.printerId = failure.printerId;
        auto failing = jobs.failClaimedJob(current.uuid, request);
        const bool accepted = co_await std::move(failing);
        if (!accepted) {
            logWarning(QStringLiteral("Fail of ") + current.uuid +
                       QStringLiteral(" refused: the claim is not ours any more; nothing changed"));
        }
        co_return;
    }
    auto failing = jobs.failJob(current.uuid, failure.message);
    co_await std::move(failing);
}

QCoro::Task<JobOutcome> failWith(Run run, PrintJob job, LeasePtr lease, Failure failure) {
    // Copied first, because failure is moved into the report.
    const QString message = failure.message;
    auto reporting = reportFail(run, job, lease, std::move(failure));
    co_await std::move(reporting);
    co_return JobOutcome::failure(message);
}

void reportPrinterFailure(const Run& run, const PrinterConfig& printer, const QString& message) {
    if (run.parts->onPrinterFailure) {
        run.parts->onPrinterFailure(printer, message);
    }
}

// Any error while rendering or adding the resend notice becomes a ReceiptBuildException carrying
// its text. This happens before the attempted mark is written.
QByteArray renderFor(const PrintJob& job, const PrinterConfig& printer) {
    try {
        const ReceiptRenderer renderer(
            ReceiptRenderOptions{printer.paperWidthEnum(), printer.profile(), printer.qrPrintMode()});
        return ResendNotice::apply(renderer.render(job.payload), job.payload);
    } catch (const std::exception& error) {
        logError(QStringLiteral("Receipt build failed for ") + job.uuid, error);
        throw ReceiptBuildException(QStringLiteral("Could not build the receipt on this device (") +
                                    errorText(error) + QStringLiteral(")."));
    }
}

// Stops the lease first: the job is done and needs no more renews. Each later step only logs its
// own failure. Because the printed mark is saved before the completion report, a lost report
// brings the job back to runJob's printed case, which completes it without printing.
QCoro::Task<> afterPrinted(Run run, PrintJob job, PrinterConfig printer, LeasePtr lease) {
    if (lease) {
        lease->stop();
    }
    try {
        auto marking = run.parts->idempotency->markPrinted(job.idempotencyKey, job.uuid);
        co_await std::move(marking);
    } catch (const std::exception& error) {
        logError(QStringLiteral("Printed ") + job.uuid +
                     QStringLiteral(" but could not save the local record; reporting it printed anyway"),
                 error);
    }
    if (job.kicksDrawer()) {
        try {
            auto kicking = run.parts->printerClient.openCashDrawer(printer);
            co_await std::move(kicking);
        } catch (const std::exception& error) {
            logWarning(QStringLiteral("Cash drawer kick failed for ") + job.uuid +
                           QStringLiteral(" (receipt printed OK)"),
                       error);
        }
    }
    try {
        auto completing = reportComplete(run, job, lease);
        co_await std::move(completing);
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("ACK failed after successful print — server will retry, dedupe via "
                                  "idempotency cache: ") +
                   errorText(error));
    }
}

// How one print ended, for the caller to decide on outside any exception handler.
struct PrintAttempt {
    enum class End { printed, leaseLost, uncertain, printerFailed };
    End end = End::printed;
    QString message;
    // Set only for uncertain and printerFailed ends.
    std::optional<LogError> error;
    // The send that was still running when its deadline passed; handleUncertain gives it a grace
    // wait.
    PrintOutcomeUncertainException::PendingSend pendingSend;
};

// Returns how the print ended. Exceptions other than the three caught ones propagate to the
// caller.
QCoro::Task<PrintAttempt> print(Run run, PrintJob job, PrinterConfig printer, LeasePtr lease) {
    PrintAttempt attempt;
    try {
        // A lease already known to be lost skips rendering and sending.
        if (lease && lease->lostReason()) {
            throw LeaseLostException(QStringLiteral("Not printed: ") + *lease->lostReason());
        }
        QByteArray bytes = renderFor(job, printer);
        // Durable at the last moment before the first byte leaves, after the printer's turn, the
        // lease's fence and the connect: if the agent is killed between the last byte and the
        // printed mark, the job comes back as "may have printed" instead of printing twice, and a
        // kill while it waited for the printer leaves nothing that says it may have printed.
        BeforeFirstByte markAttempt = [ledger = run.parts->idempotency, key = job.idempotencyKey,
                                       uuid = job.uuid] {
            return ledger->markAttempted(key, uuid);
        };
        PrinterClient& client = run.parts->printerClient;
        // A lease that cannot renew would pass every fence, so the plain send is used then, with
        // no deadline. Without a sendDeadline callback, the deadline is 45 s for Bluetooth and 30
        // s otherwise.
        if (lease && !lease->hasNoRenew()) {
            const milliseconds deadline = run.parts->sendDeadline
                                              ? run.parts->sendDeadline(printer)
                                              : JobProcessor::defaultSendDeadline(printer);
            // Holds the lease by shared_ptr so the fence stays valid for the whole send.
            LeaseFence fence = [lease] {
                return lease->fence();
            };
            auto sending = client.sendBytesFenced(printer, std::move(bytes), deadline, std::move(fence),
                                                  std::move(markAttempt));
            co_await std::move(sending);
        } else {
            auto sending = client.sendBytes(printer, std::move(bytes), std::nullopt, std::move(markAttempt));
            co_await std::move(sending);
        }
    } catch (const LeaseLostException& error) {
        attempt.end = PrintAttempt::End::leaseLost;
        attempt.message = error.message();
    } catch (const PrintOutcomeUncertainException& error) {
        attempt.end = PrintAttempt::End::uncertain;
        attempt.message = error.message();
        attempt.error = LogError::from(error);
        attempt.pendingSend = error.pendingSend();
    } catch (const PrinterException& error) {
        attempt.end = PrintAttempt::End::printerFailed;
        attempt.message = error.message();
        attempt.error = LogError::from(error);
    }
    // Runs outside the catch blocks, so these awaits happen after exception handling has ended.
    if (attempt.end == PrintAttempt::End::printed) {
        auto settling = afterPrinted(run, job, printer, lease);
        co_await std::move(settling);
    } else if (attempt.end == PrintAttempt::End::leaseLost ||
               attempt.end == PrintAttempt::End::printerFailed) {
        // Nothing reached the paper; an uncertain attempt keeps its mark.
        try {
            // If this fails, the attempted mark stays, and when the job comes back runJob reports
            // it uncertain without printing.
            auto clearing = run.parts->idempotency->clearAttempt(job.idempotencyKey);
            co_await std::move(clearing);
        } catch (const std::exception& error) {
            logWarning(QStringLiteral("Could not clear the print attempt of ") + job.uuid, error);
        }
    }
    co_return attempt;
}

// Where a send that ran past its deadline stands after the extra wait.
struct LateSend {
    // Settled by whichever ends first, the send or the grace timer.
    std::shared_ptr<Settlement> decided = std::make_shared<Settlement>();
    bool ended = false;
    bool endedWell = false;
    QString errorText;
};

// Records how the late send ended; catch (...) covers exceptions that are not std::exception.
QCoro::Task<> watchLateSend(PrintOutcomeUncertainException::PendingSend pending,
                            std::shared_ptr<LateSend> late) {
    try {
        co_await std::move(*pending);
        late->endedWell = true;
    } catch (const std::exception& error) {
        late->errorText = errorText(error);
    } catch (...) {
        late->errorText = QStringLiteral("unknown error");
    }
    late->ended = true;
    late->decided->settle();
}

// Leaves ended false, so handleUncertain reports the send as still not finished.
QCoro::Task<> graceTimer(std::shared_ptr<Clock> clock, milliseconds grace, std::shared_ptr<LateSend> late) {
    auto sleeping = clock->sleep(grace);
    co_await std::move(sleeping);
    late->decided->settle();
}

// Reports an uncertain outcome and keeps a lost report to itself: handed up, the loop's safety
// net would report a plain failure, which drops the uncertain flag and invites a reprint. The
// lease lapses instead, the backend hands the job out again, and the uncertain mark reports it
// again without printing.
QCoro::Task<JobOutcome> failUncertain(Run run, PrintJob job, LeasePtr lease, Failure failure) {
    // A revoked authorisation propagates. Any other report error is logged, and the call still
    // returns a failure carrying the message.
    const QString message = failure.message;
    std::optional<QString> unreported;
    try {
        auto failing = failWith(run, job, lease, std::move(failure));
        co_return co_await std::move(failing);
    } catch (const AuthRevokedException&) {
        throw;
    } catch (const std::exception& error) {
        unreported = LogError::from(error).text;
    }
    logWarning(QStringLiteral("Uncertain outcome of ") + job.uuid +
                   QStringLiteral(" could not be reported; it is reported again when the job comes back"),
               *unreported);
    co_return JobOutcome::failure(message);
}

// If the late send ends well within the grace, the job counts as printed and succeeds. Otherwise
// the lease stops, the doubt is recorded in memory and in the ledger, the printer callback hears
// of it, and the job is reported uncertain. For example, when the grace elapses first, why is
// "still not finished".
QCoro::Task<JobOutcome> handleUncertain(Run run, PrintJob job, PrinterConfig printer, PrintAttempt attempt,
                                        LeasePtr lease, std::optional<QString> printerId) {
    if (attempt.pendingSend) {
        auto late = std::make_shared<LateSend>();
        // Both run by themselves; whichever ends first decides.
        watchLateSend(attempt.pendingSend, late);
        graceTimer(run.parts->clock, run.parts->uncertainGrace, late);
        auto deciding = waitSettled(late->decided);
        co_await std::move(deciding);
        if (late->ended && late->endedWell) {
            logWarning(QStringLiteral("Print of ") + job.uuid +
                       QStringLiteral(" finished after its deadline; reporting it printed"));
            auto settling = afterPrinted(run, job, printer, lease);
            co_await std::move(settling);
            co_return JobOutcome::success();
        }
        const QString why = late->ended ? late->errorText : QStringLiteral("still not finished");
        logWarning(QStringLiteral("Print of ") + job.uuid +
                       QStringLiteral(" did not end well after its deadline"),
                   why);
    }
    if (lease) {
        lease->stop();
    }
    // Keeps the printerId, which markUncertain does not store, for a report later in this run.
    run.noteUncertain(job.idempotencyKey, attempt.message, printerId);
    // Durable: when the report of a doubtful print is lost, or the agent restarts, the backend
    // hands the job out again, and sending it again could put a second copy on paper.
    try {
        auto marking = run.parts->idempotency->markUncertain(job.idempotencyKey, job.uuid, attempt.message);
        co_await std::move(marking);
    } catch (const std::exception& error) {
        logError(QStringLiteral("Could not save the uncertain print of ") + job.uuid, error);
    }
    logMessage(LogLevel::error,
               QStringLiteral("Print of ") + job.uuid + QStringLiteral(" may or may not have printed"),
               attempt.error);
    reportPrinterFailure(run, printer, attempt.message);
    auto failing = failUncertain(run, job, lease, Failure{attempt.message, kPrinterError, printerId, true});
    co_return co_await std::move(failing);
}

// Tries only printers that canSelfHeal, and only while rediscovery exists and has scanned. Returns
// the binding with the IP that mDNS found in place of the old one, and stores it through
// updatePrinterForBinding when that is set.
QCoro::Task<std::optional<PrinterBinding>> selfHeal(Run run, PrinterBinding binding) {
    const PrinterConfig& printer = binding.printer();
    if (!printer.canSelfHeal() || !run.parts->rediscovery) {
        co_return std::nullopt;
    }
    const QString hostname = *printer.mdnsHostname();
    if (!run.parts->rediscovery->scans()) {
        logWarning(QStringLiteral("Self-heal failed: no mDNS scan was made for hostname ") +
                   quoted(hostname) + QStringLiteral(" (printer discovery is not running)"));
        co_return std::nullopt;
    }
    logInfo(QStringLiteral("Printer ") + printer.ip() +
            QStringLiteral(" unreachable — re-discovering by hostname ") + quoted(hostname));
    std::optional<QString> found;
    try {
        auto finding = run.parts->rediscovery->rediscoverByHostname(hostname);
        found = co_await std::move(finding);
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("Self-heal discovery threw"), error);
        co_return std::nullopt;
    }
    if (!found) {
        logWarning(QStringLiteral("Self-heal failed: hostname ") + quoted(hostname) +
                   QStringLiteral(" not seen in current mDNS scan"));
        co_return std::nullopt;
    }
    // The same address would only fail again on the same socket, so no retry is offered.
    if (*found == printer.ip()) {
        logWarning(
            QStringLiteral("Self-heal scan returned same IP — printer is reachable on the network but not "
                           "responding on the socket"));
        co_return std::nullopt;
    }
    const PrinterConfig healed = printer.copyWith(PrinterConfig::Changes{.ip = *found});
    if (run.parts->updatePrinterForBinding) {
        run.parts->updatePrinterForBinding(binding.id(), healed);
    }
    logInfo(QStringLiteral("Self-heal: printer ") + quoted(hostname) + QStringLiteral(" moved from ") +
            printer.ip() + QStringLiteral(" to ") + healed.ip());
    co_return binding.copyWith(PrinterBinding::Changes{.printer = healed});
}

// Used for a lost lease: the claim belongs elsewhere, so nothing is reported.
JobOutcome putAside(const PrintJob& job, const QString& message) {
    logWarning(QStringLiteral("Job ") + job.uuid + QStringLiteral(": ") + message);
    return JobOutcome::setAside();
}

// The outcome of an attempt that printed, lost its lease or ended uncertain; none when the printer
// failed with nothing sent, which each caller handles in its own way.
QCoro::Task<std::optional<JobOutcome>> settleAttempt(Run run, PrintJob job, PrinterConfig printer,
                                                     PrintAttempt attempt, LeasePtr lease,
                                                     std::optional<QString> printerId) {
    // printerFailed returns nothing, leaving the failure report, and runJob's self-heal, to the
    // caller.
    switch (attempt.end) {
    case PrintAttempt::End::printed:
        co_return JobOutcome::success();
    case PrintAttempt::End::leaseLost:
        co_return putAside(job, attempt.message);
    case PrintAttempt::End::uncertain: {
        auto handling = handleUncertain(run, job, printer, std::move(attempt), lease, printerId);
        co_return co_await std::move(handling);
    }
    case PrintAttempt::End::printerFailed:
        break;
    }
    co_return std::nullopt;
}

// No self-heal here. A missing printer fails with target_not_found, and every report carries
// target.id as the printer.
QCoro::Task<JobOutcome> runTargeted(Run run, PrintJob job, VenuePrinterSpec target, LeasePtr lease) {
    const std::optional<PrinterConfig> printer =
        run.parts->printerForTarget ? run.parts->printerForTarget(target) : std::nullopt;
    if (!printer) {
        const QString message = QStringLiteral("Printer ") + quoted(target.displayName()) +
                                QStringLiteral(" is not on this device");
        logWarning(QStringLiteral("Targeted job ") + job.uuid + QStringLiteral(": ") + message +
                   QStringLiteral(" (target_not_found)"));
        auto failing = failWith(run, job, lease, Failure{message, kTargetNotFound, target.id});
        co_return co_await std::move(failing);
    }
    auto printing = print(run, job, *printer, lease);
    const PrintAttempt attempt = co_await std::move(printing);
    auto settling = settleAttempt(run, job, *printer, attempt, lease, target.id);
    if (std::optional<JobOutcome> settled = co_await std::move(settling)) {
        co_return *settled;
    }
    logMessage(LogLevel::error, QStringLiteral("Printer failure for targeted job ") + job.uuid,
               attempt.error);
    reportPrinterFailure(run, *printer, attempt.message);
    auto failing = failWith(run, job, lease, Failure{attempt.message, kPrinterError, target.id});
    co_return co_await std::move(failing);
}

// Checks the ledger before anything else, so a key that printed or may have printed is never sent
// again. An unprintable kind or an unbound service area fails with the code "other".
QCoro::Task<JobOutcome> runJob(Run run, PrintJob job, LeasePtr lease) {
    const PrintLedgerEntry entry = run.parts->idempotency->lookup(job.idempotencyKey);
    switch (entry.state) {
    case PrintLedgerState::printed: {
        logInfo(QStringLiteral("Skip reprint (already in cache): ") + job.uuid);
        // A lost answer here must not reach the loop's safety net, which would report a printed
        // job as failed; the backend hands it out again and it is completed then.
        try {
            auto completing = reportComplete(run, job, lease);
            co_await std::move(completing);
        } catch (const AuthRevokedException&) {
            throw;
        } catch (const std::exception& error) {
            logWarning(QStringLiteral("ACK failed for an already printed job — server will retry: ") +
                       errorText(error));
        }
        co_return JobOutcome::success();
    }
    case PrintLedgerState::uncertain: {
        logWarning(
            QStringLiteral("Job ") + job.uuid +
            QStringLiteral(" may already have printed here; reporting it uncertain again without printing"));
        // The printer the backend chose is known for this run only; the reason is durable.
        const auto noted = run.uncertainPrint(job.idempotencyKey);
        auto failing = failUncertain(
            run, job, lease,
            Failure{entry.reason, kPrinterError, noted ? noted->printerId : std::nullopt, true});
        co_return co_await std::move(failing);
    }
    // A stop between markAttempted and markPrinted, or the clear, leaves this state; the printer
    // is unknown, so none is reported.
    case PrintLedgerState::attempted: {
        logWarning(QStringLiteral("Job ") + job.uuid +
                   QStringLiteral(" was being printed when the agent last stopped; reporting it uncertain "
                                  "without printing"));
        auto failing = failUncertain(
            run, job, lease,
            Failure{QStringLiteral(
                        "The agent stopped while this job was printing; it may or may not have printed"),
                    kPrinterError, std::nullopt, true});
        co_return co_await std::move(failing);
    }
    case PrintLedgerState::none:
        break;
    }
    if (!job.isPrintable()) {
        const QString message = QStringLiteral("unsupported job kind: ") + wireString(job.kind);
        auto failing = failWith(run, job, lease, Failure{message, kOther});
        co_return co_await std::move(failing);
    }
    if (job.target) {
        auto targeted = runTargeted(run, job, *job.target, lease);
        co_return co_await std::move(targeted);
    }

    // roleForRouting, when set, replaces the role the job carries.
    const PrintRole role = run.parts->roleForRouting ? run.parts->roleForRouting(job) : job.printRole;
    const std::optional<PrinterBinding> binding =
        run.parts->bindingFor ? run.parts->bindingFor(job.serviceAreaId, role) : std::nullopt;
    if (!binding) {
        logWarning(QStringLiteral("No printer bound to service_area ") + job.serviceAreaId +
                   QStringLiteral(" (role ") + wireString(role) + QStringLiteral(") — failing job ") +
                   job.uuid);
        auto failing = failWith(
            run, job, lease,
            Failure{QStringLiteral("no printer configured for service_area ") + job.serviceAreaId, kOther});
        co_return co_await std::move(failing);
    }

    auto printing = print(run, job, binding->printer(), lease);
    const PrintAttempt attempt = co_await std::move(printing);
    auto settling = settleAttempt(run, job, binding->printer(), attempt, lease, std::nullopt);
    if (std::optional<JobOutcome> settled = co_await std::move(settling)) {
        co_return *settled;
    }

    // Nothing reached the printer, so printing again on its new address cannot print twice.
    auto healing = selfHeal(run, *binding);
    const std::optional<PrinterBinding> healed = co_await std::move(healing);
    if (!healed) {
        logMessage(LogLevel::error, QStringLiteral("Printer failure for ") + job.uuid, attempt.error);
        reportPrinterFailure(run, binding->printer(), attempt.message);
        auto failing = failWith(run, job, lease, Failure{attempt.message, kPrinterError});
        co_return co_await std::move(failing);
    }
    // The one retry after self-heal; a second printer failure is reported without another heal.
    auto reprinting = print(run, job, healed->printer(), lease);
    const PrintAttempt retry = co_await std::move(reprinting);
    auto resettling = settleAttempt(run, job, healed->printer(), retry, lease, std::nullopt);
    if (std::optional<JobOutcome> settled = co_await std::move(resettling)) {
        co_return *settled;
    }
    logMessage(LogLevel::error, QStringLiteral("Printer failure after self-heal for ") + job.uuid,
               retry.error);
    reportPrinterFailure(run, healed->printer(), retry.message);
    auto failing = failWith(run, job, lease, Failure{retry.message, kPrinterError});
    co_return co_await std::move(failing);
}

// A client closed for good renews nothing: the lease may then run out, which the fence notices.
QCoro::Task<LeaseRenewalResult> renewThrough(QPointer<ApiClient> api, QString uuid, QString token) {
    // Returns a default-built result without asking the backend.
    if (api.isNull()) {
        co_return LeaseRenewalResult{};
    }
    auto renewing = JobsApi(*api).renewJob(std::move(uuid), std::move(token));
    co_return co_await std::move(renewing);
}

} // namespace

JobProcessor::JobProcessor(Parts parts)
    : _api(parts.api) {
    if (!parts.clock) {
        parts.clock = SystemClock::shared();
    }
    if (!parts.leaseFactory) {
        QPointer<ApiClient> api = parts.api;
        std::shared_ptr<Clock> clock = parts.clock;
        // The default factory captures the API as a QPointer, so renews after the client is gone
        // go through renewThrough's null branch.
        parts.leaseFactory = [api, clock](const PrintJob& job) {
            JobLease::Renew renew = [api](QString uuid, QString token) {
                return renewThrough(api, std::move(uuid), std::move(token));
            };
            return std::make_shared<JobLease>(job, std::move(renew), clock);
        };
    }
    _parts = std::make_shared<Parts>(std::move(parts));
}

JobProcessor::~JobProcessor() = default;

// beginPrint refusing the key means it is already printing here. A newer claim then passes to the
// running lease through adopt, so that print's reports use the newer token, and this claim is put
// aside.
QCoro::Task<JobOutcome> JobProcessor::process(PrintJob job) {
    const Run run{_parts, _api, this, _life.watch()};
    if (job.printConfigVersion && _parts->noteServerVersion) {
        _parts->noteServerVersion(job.printConfigVersion);
    }
    const QString key = job.idempotencyKey;
    if (!_parts->idempotency->beginPrint(key)) {
        if (const LeasePtr running = _leases.value(key)) {
            running->adopt(job);
        }
        logWarning(QStringLiteral("Job ") + job.uuid +
                   QStringLiteral(" is still printing from an earlier claim; this claim is skipped"));
        co_return JobOutcome::setAside();
    }
    LeasePtr lease;
    // The exception is held so that stopping the lease, forgetting it and endPrint run on every
    // path before it is rethrown.
    std::exception_ptr error;
    JobOutcome outcome;
    try {
        if (job.claimToken) {
            // Registered before start, so a duplicate claim arriving while this one prints can
            // adopt into it.
            lease = _parts->leaseFactory(job);
            _leases.insert(key, lease);
            lease->start();
        }
        auto running = runJob(run, job, lease);
        outcome = co_await std::move(running);
    } catch (...) {
        error = std::current_exception();
    }
    if (lease) {
        lease->stop();
        // Touches _leases only while the processor lives, and only if the map still holds this
        // lease.
        if (run.alive && _leases.value(key) == lease) {
            _leases.remove(key);
        }
    }
    // Always runs, so the key can be printed again by a later claim.
    run.parts->idempotency->endPrint(key);
    if (error) {
        std::rethrow_exception(error);
    }
    co_return outcome;
}

// 45 s for Bluetooth printers, 30 s for any other connection type.
milliseconds JobProcessor::defaultSendDeadline(const PrinterConfig& printer) {
    return printer.connectionType() == PrinterConnectionType::bluetooth ? std::chrono::seconds(45)
                                                                        : std::chrono::seconds(30);
}

} // namespace vostrel
