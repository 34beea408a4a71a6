#pragma once

#include "runtime/runtime_feature.h"
#include "shared/life_token.h"

#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

namespace vostrel {

class AgentRuntime;

// Why a warm-up of the printer links was asked for.
enum class PrinterWarmUpTrigger { startup, setupSaved, appResumed, posRequest };

QString printerWarmUpTriggerName(PrinterWarmUpTrigger trigger);

// Opens the links to this PC's Bluetooth printers ahead of the first ticket: when jobs start to
// be taken, when the printer setup is saved, when the window comes back and when the POS asks.
// One warm-up at a time.
class PrinterWarmUpFeature : public RuntimeFeature {
public:
    explicit PrinterWarmUpFeature(AgentRuntime& runtime);

    void sync() override;
    void stop() override;

    QCoro::Task<> warm(PrinterWarmUpTrigger trigger, std::optional<QSet<QString>> deviceKeys = {});

private:
    AgentRuntime& _runtime;
    int _seenRequests = 0;
    bool _takingWork = false;
    bool _running = false;
    LifeToken _life;
};

} // namespace vostrel
