#include "runtime/lan_sync_feature.h"

#include "config/config_storage.h"
#include "config/lan_sync_config.h"
#include "runtime/agent_runtime.h"
#include "services/lan/lan_sync_service.h"
#include "services/network/local_network_address.h"
#include "shared/detach.h"
#include "shared/json_fields.h"
#include "shared/logger.h"
#include "state/agent_state.h"

namespace vostrel {

using Json = nlohmann::ordered_json;

LanSyncFeature::LanSyncFeature(AgentRuntime& runtime)
    : _runtime(runtime)
    , _service(std::make_unique<LanSyncService>(
          LanSyncService::Options{runtime.parts().clock, quint16(runtime.parts().lanCaptainPort)})) {
}

LanSyncFeature::~LanSyncFeature() = default;

bool LanSyncFeature::servesLan() const {
    return _service->servesLan();
}

void LanSyncFeature::sync() {
    if (!_loadStarted) {
        _loadStarted = true;
        detach(_loadStored());
    }
}

std::optional<QString> LanSyncFeature::installBlockedReason() const {
    if (servesLan()) {
        return QStringLiteral("the other tablets of this venue read their tables from this device");
    }
    return std::nullopt;
}

void LanSyncFeature::_apply(std::optional<LanSyncConfig> config) {
    if (_service->configure(std::move(config))) {
        // The local server listens on other interfaces now.
        _runtime.resync();
    }
}

QCoro::Task<> LanSyncFeature::_loadStored() {
    const LifeToken::Watch alive = _life.watch();
    std::optional<LanSyncConfig> stored;
    try {
        auto loading = _runtime.state().storage().loadLanSyncConfig();
        stored = co_await loading;
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("The LAN settings could not be read"), error);
        co_return;
    }
    // A configuration the page sent meanwhile is newer than the stored one.
    if (alive && !_configuredByPage) {
        _apply(std::move(stored));
    }
}

QCoro::Task<Json> LanSyncFeature::configure(Json object) {
    const LifeToken::Watch alive = _life.watch();
    std::optional<LanSyncConfig> config = LanSyncConfig::fromJson(object);
    if (config && !config->isActive()) {
        config.reset();
    }
    try {
        auto saving = _runtime.state().storage().saveLanSyncConfig(config);
        co_await saving;
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("The LAN settings could not be saved"), error);
        co_return Json{{"ok", false}, {"error", "save_failed"}};
    }
    if (!alive) {
        co_return Json{{"ok", false}, {"error", "closing"}};
    }
    _loadStarted = true;
    _configuredByPage = true;
    _apply(config);
    const std::optional<QString> address = privateLanAddress();
    Json answer = Json::object();
    answer["ok"] = true;
    answer["role"] = config ? jsonfield::fromEnum(config->role()) : Json("off");
    answer["serving"] = servesLan();
    answer["lan_address"] = address ? Json(address->toStdString()) : Json(nullptr);
    co_return answer;
}

QCoro::Task<Json> LanSyncFeature::call(QString op, Json body) {
    const std::optional<LanCallOp> known = lanCallOpFromWire(op.toUtf8());
    if (!known) {
        co_return Json{{"status", "unknown_op"}};
    }
    if (!body.is_object()) {
        body = Json::object();
    }
    auto calling = _service->call(*known, std::move(body));
    co_return co_await calling;
}

} // namespace vostrel
