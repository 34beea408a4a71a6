#include "runtime/printer_warm_up_feature.h"

#include "runtime/agent_runtime.h"
#include "shared/detach.h"
#include "shared/logger.h"
#include "state/agent_state.h"

namespace vostrel {

namespace {

// One printer per device, the last binding's settings winning.
QList<PrinterConfig> activeBluetoothPrinters(const AgentConfig& config) {
    QList<PrinterConfig> printers;
    QStringList keys;
    for (const PrinterBinding& binding : config.bindings()) {
        if (!binding.isActive() || binding.printer().connectionType() != PrinterConnectionType::bluetooth) {
            continue;
        }
        const QString key = binding.printer().deviceKey();
        const qsizetype at = keys.indexOf(key);
        if (at >= 0) {
            printers[at] = binding.printer();
        } else {
            keys.append(key);
            printers.append(binding.printer());
        }
    }
    return printers;
}

} // namespace

QString printerWarmUpTriggerName(PrinterWarmUpTrigger trigger) {
    switch (trigger) {
    case PrinterWarmUpTrigger::startup:
        return QStringLiteral("startup");
    case PrinterWarmUpTrigger::setupSaved:
        return QStringLiteral("setupSaved");
    case PrinterWarmUpTrigger::appResumed:
        return QStringLiteral("appResumed");
    case PrinterWarmUpTrigger::posRequest:
        return QStringLiteral("posRequest");
    }
    return QString();
}

PrinterWarmUpFeature::PrinterWarmUpFeature(AgentRuntime& runtime)
    : _runtime(runtime) {
}

void PrinterWarmUpFeature::sync() {
    if (!_runtime.apiClient()) {
        stop();
        return;
    }
    const int requests = _runtime.state().printerWarmUpRequests();
    if (requests != _seenRequests) {
        _seenRequests = requests;
        detach(warm(PrinterWarmUpTrigger::setupSaved));
    }
    const bool takingWork = _runtime.hasWork();
    if (takingWork && !_takingWork) {
        detach(warm(PrinterWarmUpTrigger::startup));
    }
    _takingWork = takingWork;
}

void PrinterWarmUpFeature::stop() {
    _takingWork = false;
}

QCoro::Task<> PrinterWarmUpFeature::warm(PrinterWarmUpTrigger trigger,
                                         std::optional<QSet<QString>> deviceKeys) {
    if (_running) {
        logDebug(QStringLiteral("Bluetooth warm-up trigger=") + printerWarmUpTriggerName(trigger) +
                 QStringLiteral(" skipped: a warm-up is running"));
        co_return;
    }
    const auto& config = _runtime.state().config();
    if (!config) {
        co_return;
    }
    QList<PrinterConfig> printers = activeBluetoothPrinters(*config);
    if (deviceKeys) {
        printers.removeIf(
            [&](const PrinterConfig& printer) { return !deviceKeys->contains(printer.deviceKey()); });
    }
    if (printers.isEmpty()) {
        co_return;
    }
    logInfo(QStringLiteral("Bluetooth warm-up trigger=") + printerWarmUpTriggerName(trigger) +
            QStringLiteral(" printers=") + QString::number(printers.size()));
    const LifeToken::Watch alive = _life.watch();
    _running = true;
    PrinterClient client = _runtime.parts().printerClient;
    for (const PrinterConfig& printer : std::as_const(printers)) {
        try {
            auto warming = client.warmUp(printer);
            co_await warming;
        } catch (const std::exception& error) {
            logWarning(QStringLiteral("Could not warm ") + printer.displayTarget(), error);
            if (alive) {
                _runtime.onPrinterFailure(printer, QString::fromUtf8(error.what()),
                                          QStringLiteral("warm_up"));
            }
        }
        if (!alive) {
            co_return;
        }
    }
    _running = false;
}

} // namespace vostrel
