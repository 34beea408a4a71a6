#pragma once

#include <QtCore/QByteArrayView>

namespace vostrel {

enum class LocalIngestRoute { preflight, health, print, lan, cashMachineEvent, notFound };

// The route of a request: methods are compared exactly (upper case), paths without their query.
LocalIngestRoute localIngestRouteFor(QByteArrayView method, QByteArrayView path);

} // namespace vostrel
