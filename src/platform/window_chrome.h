#pragma once

class QWindow;

namespace vostrel {

// What the operating system draws around the top-level window: on Windows the title bar follows
// the user's light or dark app mode.
class WindowChrome {
public:
    virtual ~WindowChrome() = default;

    // Applies the chrome to a created window and keeps it current while the window lives.
    virtual void attach(QWindow& window) = 0;
};

} // namespace vostrel
