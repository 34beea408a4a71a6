// Windows only, and free of Qt so that it compiles with the plain Windows toolchain.
#pragma once

#include <optional>

namespace vostrel::win {

// The user's "AppsUseLightTheme" choice; none when it cannot be read.
std::optional<bool> appsUseLightTheme();

// Gives the window a dark title bar exactly when the user chose dark app mode; changes nothing
// when the choice cannot be read. hwnd is the window's HWND.
void applyTitleBarTheme(void* hwnd);

// Whether a native message (a MSG*) tells the window hwnd that the desktop colours changed.
bool isThemeChangeMessageFor(const void* message, const void* hwnd);

} // namespace vostrel::win
