#include "platform/platform_factory.h"

#include "platform/window_chrome.h"

#ifdef _WIN32
#include "platform/win/title_bar_theme.h"

#include <QtCore/QAbstractNativeEventFilter>
#include <QtCore/QCoreApplication>
#include <QtGui/QWindow>
#else
#include "platform/linux/window_chrome_linux.h"
#endif

namespace vostrel {

#ifdef _WIN32
namespace {

// Re-applies the title-bar theme when Windows announces a colour change, so switching between
// light and dark app mode shows at once.
class WinWindowChrome final : public WindowChrome, public QAbstractNativeEventFilter {
public:
    ~WinWindowChrome() override {
        if (_installed) {
            QCoreApplication::instance()->removeNativeEventFilter(this);
        }
    }

    void attach(QWindow& window) override {
        _hwnd = reinterpret_cast<void*>(window.winId());
        win::applyTitleBarTheme(_hwnd);
        if (!_installed) {
            QCoreApplication::instance()->installNativeEventFilter(this);
            _installed = true;
        }
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (_hwnd != nullptr && eventType == "windows_generic_MSG" &&
            win::isThemeChangeMessageFor(message, _hwnd)) {
            win::applyTitleBarTheme(_hwnd);
        }
        return false;
    }

private:
    void* _hwnd = nullptr;
    bool _installed = false;
};

} // namespace

std::unique_ptr<WindowChrome> createWindowChrome() {
    return std::make_unique<WinWindowChrome>();
}
#else
std::unique_ptr<WindowChrome> createWindowChrome() {
    return std::make_unique<LinuxWindowChrome>();
}
#endif

} // namespace vostrel
