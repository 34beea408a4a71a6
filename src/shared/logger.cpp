#include "shared/logger.h"

#include "shared/agent_exception.h"

#include <cstdio>

namespace vostrel {

LogError LogError::from(const std::exception& error) {
    if (const auto* agent = dynamic_cast<const AgentException*>(&error)) {
        return LogError{agent->message(), {}};
    }
    return LogError{QString::fromUtf8(error.what()), {}};
}

void logMessage(LogLevel level, const QString& message, const std::optional<LogError>& error) {
    if (level == LogLevel::debug) {
        return;
    }
    QString line = message;
    if (error.has_value()) {
        line += QStringLiteral(": ") + error->text;
    }
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

void logDebug(const QString& message) {
    logMessage(LogLevel::debug, message);
}
void logInfo(const QString& message) {
    logMessage(LogLevel::info, message);
}
void logInfo(const QString& message, const std::exception& error) {
    logMessage(LogLevel::info, message, LogError::from(error));
}
void logWarning(const QString& message) {
    logMessage(LogLevel::warning, message);
}
void logWarning(const QString& message, const std::exception& error) {
    logMessage(LogLevel::warning, message, LogError::from(error));
}
void logWarning(const QString& message, const QString& errorText) {
    logMessage(LogLevel::warning, message, LogError{errorText, {}});
}
void logError(const QString& message) {
    logMessage(LogLevel::error, message);
}
void logError(const QString& message, const std::exception& error) {
    logMessage(LogLevel::error, message, LogError::from(error));
}
void logError(const QString& message, const QString& errorText) {
    logMessage(LogLevel::error, message, LogError{errorText, {}});
}

} // namespace vostrel
