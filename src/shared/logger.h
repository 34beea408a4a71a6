#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

#include <exception>
#include <optional>

namespace vostrel {

enum class LogLevel { debug, info, warning, error };

// The error that goes with a log call: its text and, when known, up to five stack frames.
struct LogError {
    QString text;
    QStringList stack;

    static LogError from(const std::exception& error);
};

// One process-wide logger; every line goes to the console, the diagnostic log file and, while the
// backend asks for it, the remote log buffer. No call ever fails or waits for the disk.
void logMessage(LogLevel level, const QString& message, const std::optional<LogError>& error = std::nullopt);

void logDebug(const QString& message);
void logInfo(const QString& message);
void logInfo(const QString& message, const std::exception& error);
void logWarning(const QString& message);
void logWarning(const QString& message, const std::exception& error);
void logWarning(const QString& message, const QString& errorText);
void logError(const QString& message);
void logError(const QString& message, const std::exception& error);
void logError(const QString& message, const QString& errorText);

// The development-only environment setting that names a file for the console's lines.
inline constexpr char kConsoleLogFileVariable[] = "VOSTREL_CONSOLE_LOG_FILE";

// Appends the console's blocks to the file at path from now on, and keeps on standard error only
// warnings and errors, so a person watching it sees what needs attention among a demo's own
// lines. The empty path puts every block back on standard error. False, with nothing changed,
// when the file cannot be opened. Called at start, before another thread logs.
bool setConsoleLogFile(const QString& path);

// Applies VOSTREL_CONSOLE_LOG_FILE when it is set, with a warning naming the file each time.
void applyConsoleLogFileSetting();

// Sends Qt's own messages (qWarning, QML warnings and the like) through the logger: Qt's debug
// to debug (so dropped), info to info, warning to warning, critical and fatal to error. A fatal
// message is written to disk before Qt ends the process. Returns the handler it replaced.
QtMessageHandler installQtMessageRouting();

} // namespace vostrel
