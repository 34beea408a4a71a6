#include "services/venue/venue_sync.h"

#include "shared/logger.h"

#include <algorithm>

namespace vostrel {

namespace {

SecondaryDisplayMode secondaryModeOf(const QString& wire) {
    return fromWire<SecondaryDisplayMode>(wire);
}

SecondarySlideTransition transitionOf(const QString& wire) {
    return fromWire<SecondarySlideTransition>(wire);
}

bool secondaryDiffers(const AgentConfig& config, const SecondaryDisplayDto& display) {
    return config.secondaryDisplayMode() != secondaryModeOf(display.mode) ||
           config.venueSecondaryImageUrls() != display.imageUrls ||
           config.secondarySlideTransition() != transitionOf(display.transition) ||
           config.secondarySlideIntervalSeconds() != display.intervalSeconds ||
           config.customerDisplayUrl() != display.customerDisplayUrl;
}

AgentConfig::Changes secondaryChanges(const std::optional<SecondaryDisplayDto>& display) {
    AgentConfig::Changes changes;
    if (!display) {
        return changes;
    }
    changes.secondaryDisplayMode = secondaryModeOf(display->mode);
    changes.secondarySlideTransition = transitionOf(display->transition);
    changes.venueSecondaryImageUrls = display->imageUrls;
    changes.secondaryImageUrls = QStringList();
    changes.secondarySlideIntervalSeconds = display->intervalSeconds;
    changes.customerDisplayUrl = display->customerDisplayUrl;
    return changes;
}

QString bracedList(const QStringList& ids) {
    return QStringLiteral("{") + ids.join(QStringLiteral(", ")) + QStringLiteral("}");
}

} // namespace

ServerSnapshotMerge mergeServerSnapshot(const AgentConfig& config, const VenuePrintersResponseDto& answer) {
    ServerSnapshotMerge merge;
    bool serverTimesChanged = false;
    QList<PrinterBinding> bindings = config.bindings();
    for (PrinterBinding& binding : bindings) {
        if (!binding.isActive()) {
            continue;
        }
        const auto server =
            std::find_if(answer.bindings.cbegin(), answer.bindings.cend(), [&](const auto& dto) {
                return dto.serviceAreaId == binding.serviceAreaId() && dto.updatedAt.has_value();
            });
        if (server == answer.bindings.cend()) {
            continue;
        }
        if (binding.serverUpdatedAt() != server->updatedAt) {
            serverTimesChanged = true;
            PrinterBinding::Changes changes;
            changes.serverUpdatedAt = server->updatedAt;
            binding = binding.copyWith(changes);
        }
        if (binding.pushedAt() && *server->updatedAt > *binding.pushedAt() &&
            !merge.changedOnServer.contains(binding.serviceAreaId())) {
            merge.changedOnServer.append(binding.serviceAreaId());
        }
    }
    const bool displayDiffers = answer.secondaryDisplay && secondaryDiffers(config, *answer.secondaryDisplay);
    if (merge.changedOnServer.isEmpty() && !displayDiffers && !serverTimesChanged) {
        return merge;
    }
    AgentConfig::Changes changes = secondaryChanges(answer.secondaryDisplay);
    changes.bindings = bindings;
    merge.config = config.copyWith(changes);
    return merge;
}

BindingsPush bindingsToPush(const AgentConfig& config) {
    BindingsPush push;
    for (const PrinterBinding& binding : config.publishableBindings()) {
        VenuePrinterBindingDto dto;
        dto.serviceAreaId = binding.serviceAreaId();
        dto.ip = binding.printer().ip();
        dto.port = binding.printer().port();
        dto.paperWidth = binding.printer().paperWidth();
        dto.mdnsHostname = binding.printer().mdnsHostname();
        dto.discoveryMethod = binding.printer().discoveryMethod();
        dto.profile = PrinterProfile::epsonTmSeries;
        dto.deliveryMode = PrintDeliveryMode::agent;
        push.bindings.append(dto);
        push.bindingIds.insert(binding.id());
    }
    return push;
}

QList<PrinterBinding> bindingsAfterPush(const AgentConfig& config, const BindingsPush& push,
                                        const QList<VenuePrinterBindingDto>& answer, const QDateTime& now) {
    QList<PrinterBinding> bindings = config.bindings();
    for (PrinterBinding& binding : bindings) {
        if (!push.bindingIds.contains(binding.id())) {
            continue;
        }
        const auto server = std::find_if(answer.cbegin(), answer.cend(), [&](const auto& dto) {
            return dto.serviceAreaId == binding.serviceAreaId();
        });
        if (server == answer.cend()) {
            continue;
        }
        const QDateTime at = server->updatedAt.value_or(now);
        PrinterBinding::Changes changes;
        changes.pushedAt = at;
        changes.serverUpdatedAt = at;
        binding = binding.copyWith(changes);
    }
    return bindings;
}

AgentConfig configAfterPull(const AgentConfig& config, const QMap<QString, QString>& areas,
                            const VenuePrintersResponseDto& answer, const QDateTime& now) {
    QSet<QString> areasWithLocalPrinter;
    QList<PrinterBinding> kept;
    for (const PrinterBinding& binding : config.bindings()) {
        const bool local = binding.printer().connectionType() != PrinterConnectionType::network;
        if (!binding.isActive() || local) {
            kept.append(binding);
        }
        if (binding.isActive() && local) {
            areasWithLocalPrinter.insert(binding.serviceAreaId());
        }
    }

    QList<PrinterBinding> pulled;
    for (const VenuePrinterBindingDto& dto : answer.bindings) {
        if (!areas.contains(dto.serviceAreaId)) {
            continue;
        }
        PrinterConfig::Fields printer;
        printer.ip = dto.ip;
        printer.port = dto.port;
        printer.paperWidth = dto.paperWidth;
        printer.mdnsHostname = dto.mdnsHostname;
        printer.discoveryMethod = dto.discoveryMethod;
        printer.profile = PrinterProfile::epsonTmSeries;
        printer.cashDrawerPin = CashDrawerPin::pin2;
        printer.qrPrintMode = QrPrintMode::raster;
        const QDateTime at = dto.updatedAt.value_or(now);
        PrinterBinding::Fields fields;
        fields.id = generateBindingId();
        fields.serviceAreaId = dto.serviceAreaId;
        fields.serviceAreaName = areas.value(dto.serviceAreaId);
        fields.printer = PrinterConfig(printer);
        fields.localUpdatedAt = at;
        fields.pushedAt = at;
        fields.serverUpdatedAt = at;
        fields.activation = areasWithLocalPrinter.contains(dto.serviceAreaId) ? BindingActivation::paused
                                                                              : BindingActivation::active;
        fields.roles = allPrintRoles();
        pulled.append(PrinterBinding(std::move(fields)));
    }

    AgentConfig::Changes changes = secondaryChanges(answer.secondaryDisplay);
    changes.bindings = pulled + kept;
    return config.copyWith(changes);
}

QStringList uniqueActiveAreaIds(const AgentConfig& config) {
    QStringList ids;
    for (const PrinterBinding& binding : config.bindings()) {
        if (binding.isActive() && !ids.contains(binding.serviceAreaId())) {
            ids.append(binding.serviceAreaId());
        }
    }
    return ids;
}

QStringList areasToRegister(const AgentConfig& config, const QStringList& assignedAreaIds) {
    QStringList ids = uniqueActiveAreaIds(config);
    for (const QString& id : assignedAreaIds) {
        if (!ids.contains(id)) {
            ids.append(id);
        }
    }
    return ids;
}

std::optional<QList<PrinterBinding>> withoutStaleAreas(const QList<PrinterBinding>& bindings,
                                                       const QStringList& staleIds) {
    if (staleIds.isEmpty()) {
        return std::nullopt;
    }
    QStringList dropped;
    QList<PrinterBinding> kept;
    for (const PrinterBinding& binding : bindings) {
        if (staleIds.contains(binding.serviceAreaId())) {
            dropped.append(binding.serviceAreaName() + QStringLiteral(" (") + binding.serviceAreaId() +
                           QStringLiteral(")"));
        } else {
            kept.append(binding);
        }
    }
    if (dropped.isEmpty()) {
        return std::nullopt;
    }
    logWarning(QStringLiteral("Dropped service area(s) the venue has deleted: ") +
               dropped.join(QStringLiteral(", ")));
    return kept;
}

QStringList unconfirmedActiveAreas(const AgentConfig& config, const RegisterAreasResponseDto& answer) {
    QSet<QString> registered;
    for (const ServiceAreaDto& area : answer.registered) {
        registered.insert(area.id);
    }
    QStringList unconfirmed;
    for (const QString& id : uniqueActiveAreaIds(config)) {
        if (!registered.contains(id)) {
            unconfirmed.append(id);
        }
    }
    if (!unconfirmed.isEmpty()) {
        logWarning(
            QStringLiteral(
                "Service area registration incomplete — active locally but not confirmed by server: ") +
            bracedList(unconfirmed));
    }
    return unconfirmed;
}

std::optional<AgentConfig> configWithVenueFeatures(const AgentConfig& config,
                                                   const ServiceAreasResponseDto& answer) {
    if (config.cashierStationsEnabled() == answer.cashierPrintStationsEnabled) {
        return std::nullopt;
    }
    AgentConfig::Changes changes;
    changes.cashierStationsEnabled = answer.cashierPrintStationsEnabled;
    return config.copyWith(changes);
}

} // namespace vostrel
