#pragma once

#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <qcoro/qcorotask.h>

namespace vostrel {

class AgentState;
class ApiClient;

// The venue's side of this PC's printer bindings, fetched through the backend client and written
// into the state. Errors pass to the caller unless said otherwise.

// The areas whose binding was changed on the server after this PC pushed it. Never throws.
QCoro::Task<QStringList> refreshServerSnapshot(AgentState& state, ApiClient& api);
QCoro::Task<> pushBindingsToServer(AgentState& state, ApiClient& api);
// areas: id to name.
QCoro::Task<> pullBindingsFromServer(AgentState& state, ApiClient& api, QMap<QString, QString> areas);
// Registers the active and assigned areas, drops the ones the venue has deleted, and notes the
// active areas the backend did not confirm. Nothing is sent when there is nothing to register.
QCoro::Task<> reconcileServiceAreaRegistration(AgentState& state, ApiClient& api,
                                               QStringList assignedAreaIds);
// The same, but sent even with no area.
QCoro::Task<> registerActiveAreas(AgentState& state, ApiClient& api, QStringList assignedAreaIds);
QCoro::Task<> refreshVenueFeatures(AgentState& state, ApiClient& api);
// Keeps the cached list on failure. Never throws.
QCoro::Task<> refreshDevicePrinters(AgentState& state, ApiClient& api);

} // namespace vostrel
