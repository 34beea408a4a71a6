#pragma once

#include <QtCore/QString>

#include <exception>

namespace vostrel {

// The one sentence an operator is shown for any error. context names what was being done ("the
// sales report"); it is used only for errors of no known kind.
QString friendlyErrorMessage(const std::exception_ptr& error, const QString& context = {});
QString friendlyErrorMessage(const std::exception& error, const QString& context = {});

} // namespace vostrel
