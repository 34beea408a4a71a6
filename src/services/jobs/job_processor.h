#pragma once

#include "config/config_enums.h"
#include "config/printer_binding.h"
#include "config/printer_config.h"
#include "models/print_job.h"
#include "models/venue_printer_spec.h"
#include "services/jobs/job_outcome.h"
#include "services/printing/printer_client.h"
#include "shared/clock.h"
#include "shared/life_token.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vostrel {

class ApiClient;
class IdempotencyStore;
class JobLease;
class PrinterRediscovery;

// What a JobProcessor works with; the runtime hands in its own rules and state operations.
struct JobProcessorParts {
    // Must outlive every job in flight.
    ApiClient* api = nullptr;
    IdempotencyStore* idempotency = nullptr;
    PrinterClient printerClient;
    // Empty: printers are never found again by mDNS.
    std::shared_ptr<PrinterRediscovery> rediscovery;
    std::shared_ptr<Clock> clock;

    std::function<void(std::optional<qint64> version)> noteServerVersion;
    std::function<PrintRole(const PrintJob& job)> roleForRouting;
    std::function<std::optional<PrinterBinding>(const QString& areaId, PrintRole role)> bindingFor;
    // How this PC reaches a printer the backend chose; none when it cannot.
    std::function<std::optional<PrinterConfig>(const VenuePrinterSpec& target)> printerForTarget;
    // Stores a printer found again under a new address.
    std::function<void(const QString& bindingId, const PrinterConfig& printer)> updatePrinterForBinding;
    std::function<void(const PrinterConfig& printer, const QString& message)> onPrinterFailure;

    // Empty: a lease that renews through the API client on the clock.
    std::function<std::shared_ptr<JobLease>(const PrintJob& job)> leaseFactory;
    // Empty: 45 s for a Bluetooth printer, 30 s for any other.
    std::function<std::chrono::milliseconds(const PrinterConfig& printer)> sendDeadline;
    // How much longer a send that passed its deadline may still end well.
    std::chrono::milliseconds uncertainGrace = std::chrono::seconds(30);
};

// Carries one claimed backend job to a single final report: complete after a print, or fail with
// a failure code; or puts it aside without a report when its claim passed to someone else. A job
// prints at most once on this PC even when the backend hands it out twice.
class JobProcessor {
public:
    using Parts = JobProcessorParts;

    explicit JobProcessor(Parts parts);
    ~JobProcessor();
    JobProcessor(const JobProcessor&) = delete;
    JobProcessor& operator=(const JobProcessor&) = delete;

    // Errors that are not the job's own (a receipt that cannot be built, a failed report) pass to
    // the caller. Jobs may run side by side; the same key never prints twice at once.
    QCoro::Task<JobOutcome> process(PrintJob job);

    // 45 s for a Bluetooth printer (its link may need to be opened first), 30 s for any other.
    static std::chrono::milliseconds defaultSendDeadline(const PrinterConfig& printer);

    // What one job works with, defined next to the job's steps.
    struct Run;

private:
    // A print that ended in doubt.
    struct UncertainPrint {
        QString message;
        std::optional<QString> printerId;
    };

    // Shared with the jobs in flight, which may outlive the processor and still report.
    std::shared_ptr<Parts> _parts;
    QPointer<ApiClient> _api;
    // The lease of the job printing under each idempotency key, for a second claim to reach.
    QHash<QString, std::shared_ptr<JobLease>> _leases;
    // By idempotency key, for as long as the processor lives: when the report of a doubtful print
    // is lost, the backend hands the job out again, and sending it again could put a second copy
    // on paper.
    QHash<QString, UncertainPrint> _uncertainPrints;
    LifeToken _life;
};

} // namespace vostrel
