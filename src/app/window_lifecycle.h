#pragma once

#include <QtCore/QMetaType>

namespace vostrel {

enum class WindowLifecycle { hidden, resumed, other };

// Remembers whether the window went to the background, so that coming back warms the printer
// links once (a printer that slept meanwhile is woken before the next job), and a mere
// re-activation does not.
class WindowLifecycleTracker {
public:
    // Whether this change should warm the printer links.
    bool onChange(WindowLifecycle change);

    bool wasBackgrounded() const { return _wasBackgrounded; }

private:
    bool _wasBackgrounded = false;
};

} // namespace vostrel

Q_DECLARE_METATYPE(vostrel::WindowLifecycle)
