#pragma once

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace vostrel {

// One background feature hosted by the runtime. The runtime keeps them in one ordered list: it
// calls sync() on each, in that order, after every change of the state, the routing or the
// backend client, and stop() on each, in reverse order, when the client goes, at exit and when it
// is disposed. A feature decides by itself, from the state and the runtime, whether it should be
// running; the runtime knows nothing of what it does.
class RuntimeFeature {
public:
    virtual ~RuntimeFeature() = default;

    // Makes the feature match the state and the runtime now: starts, stops or restarts it.
    virtual void sync() = 0;
    // Stops taking work. Work already under way may finish on its own: see drained().
    virtual void stop() = 0;
    // Completes once the work that stop() left running has ended.
    virtual QCoro::Task<> drained() { co_return; }
    // True while money or paper may be moving: an exit or an update must wait.
    virtual bool isBusy() const { return false; }
    // Why an unattended update should wait although nothing is moving right now; none when it may go.
    virtual std::optional<QString> installBlockedReason() const { return std::nullopt; }
};

} // namespace vostrel
