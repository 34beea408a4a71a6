/*
 * Builds each error's std::runtime_error base from a QString converted to UTF-8, which message()
 * decodes back.
 */
#include "shared/transport_errors.h"

namespace vostrel {

HttpClientError::HttpClientError(const QString& message)
    : std::runtime_error(message.toStdString()) {
}

MalformedDataError::MalformedDataError(const QString& message)
    : std::runtime_error(message.toStdString()) {
}

} // namespace vostrel
