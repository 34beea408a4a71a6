#pragma once

#include "soak_tally.h"

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <random>

class QProcess;
class QTemporaryDir;

namespace vostrel {

namespace fakes {
struct SimJobRecord;
class SimulatedTcpPrinter;
class SimulatedVenueBackend;
} // namespace fakes

struct SoakOptions {
    int jobs = 60;
    int killEvery = 15;
    quint32 seed = 1;
    int printers = 4;
    // The whole run, from the first job queued to the last one settled.
    std::chrono::seconds timeout{50};
    bool agentOutput = false;
};

// Runs the simulated backend and printers in this process, keeps one agent child running against
// them (SIGKILLed and started again every killEvery settled jobs) and scripts faults from a seeded
// random generator, so a seed repeats the same schedule of faults.
class SoakDriver {
public:
    explicit SoakDriver(SoakOptions options);
    ~SoakDriver();

    // Empty when the simulated world could not start.
    QCoro::Task<std::optional<SoakTally>> run();

    int agentStarts() const { return _agentStarts; }
    int agentKills() const { return _agentKills; }
    int faultsScripted() const { return _faultsScripted; }
    bool timedOut() const { return _timedOut; }
    // What the backend saw of one job: its claims and reports, for the run's offenders.
    QString backendView(const QString& uuid) const;

private:
    void _enqueueJobs();
    void _scriptJobFaults(const QString& uuid);
    void _scriptRandomFaults();
    bool _startAgent();
    QCoro::Task<> _killAgent();
    int _settledJobs() const;
    SoakTally _tally() const;
    bool _chance(double probability);

    SoakOptions _options;
    std::mt19937 _rng;
    std::unique_ptr<fakes::SimulatedVenueBackend> _backend;
    std::vector<std::unique_ptr<fakes::SimulatedTcpPrinter>> _printers;
    std::unique_ptr<QProcess> _agent;
    // Every job is queued before the run starts, so the backend's records never move.
    std::vector<const fakes::SimJobRecord*> _records;
    std::unique_ptr<QTemporaryDir> _scratch;
    int _agentStarts = 0;
    int _agentKills = 0;
    int _faultsScripted = 0;
    bool _timedOut = false;
};

} // namespace vostrel
