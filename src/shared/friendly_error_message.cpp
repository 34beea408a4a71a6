#include "shared/friendly_error_message.h"

#include "shared/agent_exception.h"
#include "shared/transport_errors.h"

#include <nlohmann/json.hpp>

namespace vostrel {

namespace {

QString unknownErrorMessage(const QString& context) {
    const QString tail = QStringLiteral(". Try again, or contact support.");
    if (context.trimmed().isEmpty()) {
        return QStringLiteral("Something went wrong") + tail;
    }
    return QStringLiteral("Could not finish ") + context + tail;
}

template <typename T>
bool is(const std::exception& error) {
    return dynamic_cast<const T*>(&error) != nullptr;
}

} // namespace

QString friendlyErrorMessage(const std::exception& error, const QString& context) {
    // First match wins, so the specific transport kinds come before their HttpClientError base.
    if (const auto* agent = dynamic_cast<const AgentException*>(&error)) {
        return agent->message();
    }
    if (is<TimeoutError>(error)) {
        return QStringLiteral("The server did not answer in time. Check Wi-Fi and try again.");
    }
    if (is<ConnectionError>(error)) {
        return QStringLiteral(
            "No connection to the server. Make sure Wi-Fi is on and the Server URL is correct.");
    }
    if (is<TlsError>(error)) {
        return QStringLiteral("Secure connection problem (HTTPS). Make sure the Server URL is correct.");
    }
    // std::invalid_argument is what the standard number parsers throw on text that is no number.
    if (is<MalformedDataError>(error) || is<nlohmann::json::exception>(error) ||
        is<std::invalid_argument>(error)) {
        return QStringLiteral("The server returned data this app could not read. Try again.");
    }
    if (const auto* http = dynamic_cast<const HttpClientError*>(&error)) {
        return QStringLiteral("HTTP error: ") + http->message();
    }
    return unknownErrorMessage(context);
}

QString friendlyErrorMessage(const std::exception_ptr& error, const QString& context) {
    if (!error) {
        return unknownErrorMessage(context);
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return friendlyErrorMessage(e, context);
    } catch (...) {
        return unknownErrorMessage(context);
    }
}

} // namespace vostrel
