#include "app/window_lifecycle.h"

namespace vostrel {

bool WindowLifecycleTracker::onChange(WindowLifecycle change) {
    switch (change) {
    case WindowLifecycle::hidden:
        _wasBackgrounded = true;
        return false;
    case WindowLifecycle::resumed:
        if (_wasBackgrounded) {
            _wasBackgrounded = false;
            return true;
        }
        return false;
    case WindowLifecycle::other:
        return false;
    }
    return false;
}

} // namespace vostrel
