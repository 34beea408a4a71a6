#pragma once

#include <QtCore/QString>

namespace vostrel {

// The production point-of-sale web app, used until the operator stores another base URL.
inline constexpr char kDefaultPosBaseUrl[] = "https://pos.vostrel.id";
QString defaultPosBaseUrl();

// The staging backend's base URL, shown as the example of a well-formed server URL.
QString stagingServerExampleUrl();

} // namespace vostrel
