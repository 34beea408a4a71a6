#pragma once

#include <QtCore/QString>

namespace vostrel {

// The identity under which the operating system keeps this program's settings and files.
inline constexpr char kOrganizationName[] = "com.vostrel";
inline constexpr char kApplicationName[] = "vostrel_agent";
inline constexpr char kProductName[] = "Vostrel Agent";
inline constexpr char kVersionName[] = "0.1.11";
inline constexpr int kBuildNumber = 12;

// Sets the organization and application names on the running Qt application.
void applyApplicationIdentity();

// The per-user application-support directory (Qt's AppDataLocation for the names above); it is
// where the log file and the local databases live. Not created here.
QString applicationSupportDirectory();

} // namespace vostrel
