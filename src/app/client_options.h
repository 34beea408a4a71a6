#pragma once

#include "data/api/api_client.h"

namespace vostrel {

// The options of every backend client the program builds: the standard limits, plus a
// development backend's authority when one is configured (an unreadable one is logged and not
// trusted, so the client fails its TLS check visibly instead of trusting more).
ApiClientOptions agentClientOptions();

} // namespace vostrel
