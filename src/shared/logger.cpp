#include "shared/logger.h"

#include "shared/agent_exception.h"
#include "shared/diagnostic_log_file.h"
#include "shared/log_formatter.h"
#include "shared/remote_log_buffer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace vostrel {

namespace {

constexpr LogLevel kMinimumLevel = LogLevel::info;

// Set while this thread is inside the logger, so a Qt message raised by the logger's own work
// goes straight to the console instead of back into the logger.
thread_local bool tInsideLogger = false;

class InsideLogger {
public:
    InsideLogger() { tInsideLogger = true; }
    ~InsideLogger() { tInsideLogger = false; }
    InsideLogger(const InsideLogger&) = delete;
    InsideLogger& operator=(const InsideLogger&) = delete;
};

// Started when the logger is first used; the time line shows how long the process has been up.
const QElapsedTimer& loggerClock() {
    static const QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock;
}

// Where the console's blocks go instead of standard error; set by a development run.
std::atomic<std::FILE*> gConsoleFile{nullptr};

void writeBlock(std::FILE* stream, const QByteArray& bytes) {
    // One write per block, so blocks from two threads do not interleave.
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void writeToConsole(LogLevel level, const QByteArray& bytes) {
    if (std::FILE* file = gConsoleFile.load()) {
        writeBlock(file, bytes);
        if (level < LogLevel::warning) {
            return;
        }
    }
    writeBlock(stderr, bytes);
}

void deliverToFileAndBuffer(LogLevel level, const QStringList& block, const QDateTime& at) {
    const InsideLogger inside;
    DiagnosticLogFile::instance().append(block);
    RemoteLogBuffer::instance().output(level, block, at);
}

bool onEventLoopThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    return application == nullptr || QThread::currentThread() == application->thread();
}

LogLevel levelForQtMessage(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return LogLevel::debug;
    case QtInfoMsg:
        return LogLevel::info;
    case QtWarningMsg:
        return LogLevel::warning;
    case QtCriticalMsg:
    case QtFatalMsg:
        return LogLevel::error;
    }
    return LogLevel::error;
}

void routeQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (tInsideLogger) {
        writeToConsole(levelForQtMessage(type), QString(message + u'\n').toUtf8());
        return;
    }
    QString text = message;
    if (context.category != nullptr && std::strcmp(context.category, "default") != 0) {
        text = QString::fromUtf8(context.category) + QStringLiteral(": ") + message;
    }
    logMessage(levelForQtMessage(type), text);
    if (type == QtFatalMsg && onEventLoopThread()) {
        // Qt aborts as soon as this returns; the disk thread would never get to these lines.
        DiagnosticLogFile::instance().flushBeforeExit();
    }
}

} // namespace

LogError LogError::from(const std::exception& error) {
    if (const auto* agent = dynamic_cast<const AgentException*>(&error)) {
        return LogError{agent->message(), {}};
    }
    return LogError{QString::fromUtf8(error.what()), {}};
}

void logMessage(LogLevel level, const QString& message, const std::optional<LogError>& error) {
    if (level < kMinimumLevel) {
        return;
    }
    const std::chrono::microseconds elapsed(loggerClock().nsecsElapsed() / 1000);
    const QDateTime now = QDateTime::currentDateTime();
    const QStringList block = formatLogBlock(message, error, now.time(), elapsed);
    writeToConsole(level, QString(block.join(u'\n') + u'\n').toUtf8());
    if (onEventLoopThread()) {
        deliverToFileAndBuffer(level, block, now);
        return;
    }
    // The file and the buffer belong to the event loop; a line from another thread (a worker, or
    // Qt's own threads through the message routing) is handed over to it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [level, block, now] { deliverToFileAndBuffer(level, block, now); },
        Qt::QueuedConnection);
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

bool setConsoleLogFile(const QString& path) {
    std::FILE* opened = nullptr;
    if (!path.isEmpty()) {
        opened = std::fopen(QFile::encodeName(path).constData(), "ab");
        if (opened == nullptr) {
            return false;
        }
    }
    if (std::FILE* previous = gConsoleFile.exchange(opened)) {
        std::fclose(previous);
    }
    return true;
}

void applyConsoleLogFileSetting() {
    const QString path = qEnvironmentVariable(kConsoleLogFileVariable).trimmed();
    if (path.isEmpty()) {
        return;
    }
    const QString setting = QStringLiteral(" (") + QLatin1String(kConsoleLogFileVariable) + u')';
    if (!setConsoleLogFile(path)) {
        logWarning(QStringLiteral("Development only: the console log ") + path + setting +
                   QStringLiteral(" could not be opened; the console stays on standard error"));
        return;
    }
    logWarning(QStringLiteral("Development only: the console's lines go to ") + path + setting +
               QStringLiteral("; standard error shows only warnings and errors"));
}

QtMessageHandler installQtMessageRouting() {
    loggerClock();
    return qInstallMessageHandler(routeQtMessage);
}

} // namespace vostrel
