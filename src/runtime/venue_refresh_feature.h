#pragma once

#include "data/api/dtos/venue_printers_dto.h"
#include "runtime/runtime_feature.h"
#include "shared/life_token.h"

#include <QtCore/QList>
#include <QtCore/QStringList>

#include <memory>

namespace vostrel {

class AgentRuntime;

// Keeps this PC and the venue in step while it has jobs to take: every two minutes (and when the
// screens ask for a sync) it compares the venue's printer list with this PC's bindings, keeps the
// venue's printer list for local jobs (with a copy for offline starts), refreshes the venue's
// features and registers this PC's areas, again whenever the routing assigns other areas.
class VenueRefreshFeature : public RuntimeFeature {
public:
    explicit VenueRefreshFeature(AgentRuntime& runtime);
    ~VenueRefreshFeature() override;

    void sync() override;
    void stop() override;

    const QList<VenuePrinterBindingDto>& venueSnapshot() const { return _venueSnapshot; }
    // The venue's printer list as last kept on this PC, for a start without the backend.
    QCoro::Task<> loadVenueSnapshotCache();

private:
    QCoro::Task<> _every(LifeToken::Watch running);
    QCoro::Task<> _cycle();
    QCoro::Task<> _syncNow();
    QCoro::Task<> _serverSnapshotRefresh();
    QCoro::Task<> _venueSnapshotRefresh();
    QCoro::Task<> _registrationReconcile();

    AgentRuntime& _runtime;
    QList<VenuePrinterBindingDto> _venueSnapshot;
    std::unique_ptr<LifeToken> _periodic;
    int _seenSyncRequests = 0;
    QStringList _assignedAreasSeen;
    LifeToken _life;
};

} // namespace vostrel
