#include "runtime/local_intake_feature.h"

#include "config/config_storage.h"
#include "data/store/idempotency_store.h"
#include "data/store/offline_print_outbox.h"
#include "runtime/agent_runtime.h"
#include "runtime/cash_machine_events_feature.h"
#include "runtime/lan_sync_feature.h"
#include "runtime/venue_refresh_feature.h"
#include "services/lan/local_ingest_server.h"
#include "services/lan/local_job_processor.h"
#include "shared/detach.h"
#include "shared/logger.h"
#include "state/agent_state.h"

namespace vostrel {

LocalIntakeFeature::LocalIntakeFeature(AgentRuntime& runtime)
    : _runtime(runtime) {
}

LocalIntakeFeature::~LocalIntakeFeature() = default;

LocalIngestServer* LocalIntakeFeature::listeningServer() const {
    return _server && _server->isListening() ? _server.get() : nullptr;
}

void LocalIntakeFeature::sync() {
    if (!_runtime.parts().localIntakeEnabled) {
        return;
    }
    if (!_runtime.apiClient() || (!_runtime.hasWork() && !_servesLan())) {
        stop();
        return;
    }
    if (!_wanted) {
        _wanted = true;
        if (!_server && !_starting) {
            detach(_start());
        }
        return;
    }
    if (_server && _serverOnLan != _wantsLan()) {
        detach(_restart());
    }
}

bool LocalIntakeFeature::_servesLan() const {
    const LanSyncFeature* lan = _runtime.feature<LanSyncFeature>();
    return lan != nullptr && lan->servesLan();
}

bool LocalIntakeFeature::_wantsLan() const {
    // A LAN captain serving the venue's tablets listens on the LAN too.
    return _runtime.state().lanIngestEnabled() || _servesLan();
}

QCoro::Task<> LocalIntakeFeature::_start() {
    const LifeToken::Watch alive = _life.watch();
    _starting = true;
    try {
        if (!_token) {
            auto loading = _runtime.state().storage().loadOrCreateLocalIngestToken();
            QString token = co_await loading;
            if (!alive) {
                co_return;
            }
            _token = token;
        }
        auto snapshot = _runtime.feature<VenueRefreshFeature>()->loadVenueSnapshotCache();
        co_await snapshot;
        if (!alive) {
            co_return;
        }
    } catch (const std::exception& error) {
        if (alive) {
            _starting = false;
            logError(QStringLiteral("Local prints are off: the access token could not be read"), error);
            _runtime.state().setLocalIngestState(
                std::nullopt, QStringLiteral("Port 9189 could not be opened on this device"));
        }
        co_return;
    }
    _starting = false;
    if (!_wanted || !_runtime.apiClient()) {
        co_return;
    }
    if (!_processor) {
        LocalJobProcessor::Parts parts;
        parts.idempotency = _runtime.parts().idempotency.get();
        parts.outbox = _runtime.parts().outbox.get();
        parts.printerClient = _runtime.parts().printerClient;
        parts.clock = _runtime.parts().clock;
        parts.resolveTarget = [this](const QString& areaId, PrintRole role) {
            return resolveTarget(areaId, role);
        };
        parts.routeRole = [this](const PrintJob& job) {
            return _runtime.routeRole(job);
        };
        parts.onPrinterFailure = [this](const PrinterConfig& printer, const QString& message) {
            _runtime.onPrinterFailure(printer, message, QStringLiteral("local"));
        };
        _processor = std::make_unique<LocalJobProcessor>(std::move(parts));
    }
    // The POS bridge is built and handed to the state here once it exists.
    co_await _bind();
}

QCoro::Task<> LocalIntakeFeature::_bind() {
    if (!_token || _server) {
        co_return;
    }
    const LifeToken::Watch alive = _life.watch();
    const bool onLan = _wantsLan();
    LocalIngestServer::Options options;
    options.address = onLan ? LocalIngestAddress::allInterfaces : LocalIngestAddress::loopback;
    options.port = quint16(_runtime.parts().localIngestPort);
    options.token = *_token;
    options.processor = _processor.get();
    if (LanSyncFeature* lan = _runtime.feature<LanSyncFeature>()) {
        options.lan = &lan->service();
    }
    options.healthInfo = [this] {
        return _runtime.healthInfo();
    };
    options.onLocalPrinted = [this](const PrintJob& job, const LocalPrintResult&) {
        _runtime.state().recordPrintedJob(job.uuid, job.displayLabel.value_or(QString()), job.payload,
                                          job.serviceAreaId, job.venueTimezoneOffsetMinutes);
    };
    options.readCashMachineEvent = [this](const QHostAddress& peer, const QString& body) {
        CashMachineEventsFeature* events = _runtime.feature<CashMachineEventsFeature>();
        return events != nullptr ? events->readHttpEvent(peer, body) : std::nullopt;
    };
    options.onCashMachineEvent = [this](const CashMachineEvent& event) {
        _runtime.state().recordCashMachineEvent(event);
    };
    _server = std::make_unique<LocalIngestServer>(std::move(options));
    LocalIngestServer* server = _server.get();
    try {
        auto starting = server->start();
        co_await starting;
    } catch (const LocalIngestBindException& error) {
        if (!alive) {
            co_return;
        }
        const QString reason =
            error.isAddressInUse()
                ? QStringLiteral("Port 9189 on this device is already in use by another program")
                : QStringLiteral("Port 9189 could not be opened on this device");
        logError(QStringLiteral("Local prints are off: ") + reason, error);
        _server.reset();
        _runtime.state().setLocalIngestState(std::nullopt, reason);
        Q_EMIT _runtime.localIntakeChanged();
        co_return;
    } catch (const std::exception& error) {
        if (!alive) {
            co_return;
        }
        logError(QStringLiteral("Local prints are off: Port 9189 could not be opened on this device"), error);
        _server.reset();
        _runtime.state().setLocalIngestState(std::nullopt,
                                             QStringLiteral("Port 9189 could not be opened on this device"));
        Q_EMIT _runtime.localIntakeChanged();
        co_return;
    }
    if (!alive || _server.get() != server) {
        co_return;
    }
    if (!_wanted || !_runtime.apiClient()) {
        stop();
        co_return;
    }
    _serverOnLan = onLan;
    _runtime.state().setLocalIngestState(int(server->boundPort().value_or(0)), std::nullopt);
    Q_EMIT _runtime.localIntakeChanged();
}

void LocalIntakeFeature::stop() {
    _wanted = false;
    const AgentState& state = _runtime.state();
    if (!_server && !state.localIngestPort() && !state.localIngestError()) {
        return;
    }
    if (_server) {
        std::unique_ptr<LocalIngestServer> server = std::move(_server);
        LocalIngestServer* raw = server.release();
        // Stopping closes the port at once; the object goes once its connections are dropped.
        detach([](LocalIngestServer* stopping) -> QCoro::Task<> {
            auto stopTask = stopping->stop();
            co_await stopTask;
            stopping->deleteLater();
        }(raw));
    }
    _runtime.state().setLocalIngestState(std::nullopt, std::nullopt);
    Q_EMIT _runtime.localIntakeChanged();
}

QCoro::Task<> LocalIntakeFeature::_restart() {
    const LifeToken::Watch alive = _life.watch();
    if (_server) {
        std::unique_ptr<LocalIngestServer> server = std::move(_server);
        auto stopping = server->stop();
        co_await stopping;
        if (!alive) {
            co_return;
        }
    }
    _runtime.state().setLocalIngestState(std::nullopt, std::nullopt);
    if (_processor) {
        co_await _bind();
    } else {
        co_await _start();
    }
}

std::optional<PrintTarget> LocalIntakeFeature::resolveTarget(const QString& areaId, PrintRole role) const {
    if (const auto& config = _runtime.state().config()) {
        if (const std::optional<PrinterBinding> binding = config->bindingForRole(areaId, role, true)) {
            return PrintTarget::fromPrinterConfig(binding->printer());
        }
    }
    for (const VenuePrinterBindingDto& venue : _runtime.venueSnapshot()) {
        if (venue.serviceAreaId != areaId) {
            continue;
        }
        PrintTarget target;
        target.host = venue.ip;
        target.port = venue.reachablePort();
        target.paperWidth =
            venue.paperWidth == 58 ? PaperWidthMillimeters::mm58 : PaperWidthMillimeters::mm80;
        target.profile = venue.profile;
        target.transport = venue.deliveryMode == PrintDeliveryMode::direct ? PrintTransport::eposPrintHttp
                                                                           : PrintTransport::escposTcp;
        target.cashDrawerPin = CashDrawerPin::pin2;
        target.qrPrintMode = QrPrintMode::raster;
        return target;
    }
    return std::nullopt;
}

} // namespace vostrel
