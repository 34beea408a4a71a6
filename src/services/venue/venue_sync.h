#pragma once

#include "config/agent_config.h"
#include "data/api/dtos/service_areas_dto.h"
#include "data/api/dtos/venue_printers_dto.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace vostrel {

// The decisions that keep this PC's printer bindings and the venue's copy of them in step. Each
// takes the configuration as it is now and an answer of the backend, and says what to save; the
// runtime fetches the answers and writes the results into the state.

// What the venue's printer list changes here.
struct ServerSnapshotMerge {
    // The configuration to save; none when nothing changed.
    std::optional<AgentConfig> config;
    // Areas whose binding was changed on the server after this PC pushed it.
    QStringList changedOnServer;
};

ServerSnapshotMerge mergeServerSnapshot(const AgentConfig& config, const VenuePrintersResponseDto& answer);

// The bindings this PC publishes, as the backend takes them, and the ids of the bindings sent.
struct BindingsPush {
    QList<VenuePrinterBindingDto> bindings;
    QSet<QString> bindingIds;
};

BindingsPush bindingsToPush(const AgentConfig& config);
// The bindings after the backend accepted a push: sent bindings carry the server's time as pushed.
QList<PrinterBinding> bindingsAfterPush(const AgentConfig& config, const BindingsPush& push,
                                        const QList<VenuePrinterBindingDto>& answer, const QDateTime& now);

// The configuration with the venue's network printers for the given areas (id to name) in place of
// this PC's; printers bound here over Bluetooth or USB keep their areas, and the server's printer
// for such an area comes in paused.
AgentConfig configAfterPull(const AgentConfig& config, const QMap<QString, QString>& areas,
                            const VenuePrintersResponseDto& answer, const QDateTime& now);

// Each area with an active binding, once, in binding order.
QStringList uniqueActiveAreaIds(const AgentConfig& config);
// The areas to register: the active ones, then the routing's assigned ones not among them.
QStringList areasToRegister(const AgentConfig& config, const QStringList& assignedAreaIds);
// The bindings without the areas the venue has deleted (logged); none when nothing was dropped.
std::optional<QList<PrinterBinding>> withoutStaleAreas(const QList<PrinterBinding>& bindings,
                                                       const QStringList& staleIds);
// Active areas the backend did not confirm (logged), in binding order.
QStringList unconfirmedActiveAreas(const AgentConfig& config, const RegisterAreasResponseDto& answer);

// The configuration with the venue's cashier station switch; none when it already matches.
std::optional<AgentConfig> configWithVenueFeatures(const AgentConfig& config,
                                                   const ServiceAreasResponseDto& answer);

} // namespace vostrel
