#pragma once

#include "data/api/dtos/agent_event_dto.h"
#include "shared/clock.h"
#include "shared/life_token.h"

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <memory>

namespace vostrel {

class Settlement;

// Sends notable events to the backend, keeping the last hundred while it cannot be reached.
// Messages and the texts of meta are redacted as log lines are before they leave the PC: events
// carry error texts with addresses and names.
class RemoteEventReporter {
public:
    static constexpr int kQueueLimit = 100;
    // Posts one event's JSON; EventRejectedException when the backend refuses it for good.
    using Send = std::function<QCoro::Task<>(nlohmann::ordered_json)>;

    RemoteEventReporter(Send send, std::shared_ptr<Clock> clock);

    // Queues the event stamped now (dropping the oldest beyond the limit) and flushes.
    void report(AgentEventType type, const QString& message,
                nlohmann::ordered_json meta = nlohmann::ordered_json());
    // Sends the queue oldest first; one flush at a time. Stops at the first event the backend
    // could not take yet, keeping it and those behind it.
    QCoro::Task<> flush();

    int queuedCount() const { return int(_queue.size()); }
    bool isFlushing() const { return _flushing; }
    // Settles when the flush under way ends; none when no flush is running.
    std::shared_ptr<Settlement> flushEnd() const { return _flushing ? _flushEnd : nullptr; }

private:
    struct Queued {
        quint64 id = 0;
        AgentEventDto event;
    };

    void _remove(quint64 id);

    Send _send;
    std::shared_ptr<Clock> _clock;
    std::deque<Queued> _queue;
    quint64 _nextId = 1;
    bool _flushing = false;
    std::shared_ptr<Settlement> _flushEnd;
    LifeToken _life;
};

} // namespace vostrel
