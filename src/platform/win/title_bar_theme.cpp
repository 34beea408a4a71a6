#include "platform/win/title_bar_theme.h"

#include <windows.h>

#include <dwmapi.h>

namespace vostrel::win {

namespace {

// The Windows 10 (build 18985 and later) attribute; mingw's dwmapi.h does not name it.
constexpr DWORD kUseImmersiveDarkMode = 20;

} // namespace

std::optional<bool> appsUseLightTheme() {
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (status != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value != 0;
}

void applyTitleBarTheme(void* hwnd) {
    const std::optional<bool> light = appsUseLightTheme();
    if (!light.has_value() || hwnd == nullptr) {
        return;
    }
    const BOOL dark = *light ? FALSE : TRUE;
    DwmSetWindowAttribute(static_cast<HWND>(hwnd), kUseImmersiveDarkMode, &dark, sizeof(dark));
}

bool isThemeChangeMessageFor(const void* message, const void* hwnd) {
    const MSG* msg = static_cast<const MSG*>(message);
    return msg != nullptr && msg->hwnd == static_cast<HWND>(const_cast<void*>(hwnd)) &&
           msg->message == WM_DWMCOLORIZATIONCOLORCHANGED;
}

} // namespace vostrel::win
