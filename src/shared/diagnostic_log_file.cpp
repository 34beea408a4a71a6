#include "shared/diagnostic_log_file.h"

#include "shared/agent_exception.h"
#include "shared/app_identity.h"
#include "shared/gzip.h"
#include "shared/log_redaction.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include <optional>
#include <utility>

namespace vostrel {

namespace {

// Everything below runs on the log's disk thread and touches no object of the loop.

struct WriteOutcome {
    QString writeError;
    // A failed open writes nothing, so the lines can be queued again without doubling any.
    bool nothingWritten = false;
    QString rotateError;
};

struct ReadOutcome {
    QString text;
    QString error;
};

QString createDirectory(const QString& directory) {
    if (directory.isEmpty()) {
        return QStringLiteral("There is no folder for the diagnostic log on this PC");
    }
    if (!QDir().mkpath(directory)) {
        return QStringLiteral("Could not create the folder %1 for the diagnostic log").arg(directory);
    }
    return {};
}

QString rotateIfLarge(const QString& path, const QString& previousPath, qint64 size) {
    if (size < DiagnosticLogFile::kRotateSize) {
        return {};
    }
    QFile previous(previousPath);
    if (previous.exists() && !previous.remove()) {
        return QStringLiteral("Could not remove the previous diagnostic log %1: %2")
            .arg(previousPath, previous.errorString());
    }
    // Closed before the rename: Windows cannot rename a file that is open.
    QFile current(path);
    if (!current.rename(previousPath)) {
        return QStringLiteral("Could not move the diagnostic log to %1: %2")
            .arg(previousPath, current.errorString());
    }
    return {};
}

WriteOutcome appendAndRotate(const QString& path, const QString& previousPath, const QStringList& lines) {
    WriteOutcome outcome;
    const QByteArray bytes = QString(lines.join(u'\n') + u'\n').toUtf8();
    // Opened for each batch and closed again, so the file can be rotated, read and replaced
    // between batches, also by an operator on Windows.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        outcome.writeError =
            QStringLiteral("Could not open the diagnostic log %1: %2").arg(path, file.errorString());
        outcome.nothingWritten = true;
        return outcome;
    }
    const qint64 written = file.write(bytes);
    if (written != bytes.size()) {
        outcome.writeError =
            QStringLiteral("Could not write the diagnostic log %1: %2").arg(path, file.errorString());
        outcome.nothingWritten = written <= 0;
        return outcome;
    }
    const qint64 size = file.size();
    file.close();
    outcome.rotateError = rotateIfLarge(path, previousPath, size);
    return outcome;
}

// The file's bytes, or nullopt with error set when it exists but cannot be read.
std::optional<QByteArray> readFile(const QString& path, QString& error) {
    QFile file(path);
    if (!file.exists()) {
        return QByteArray();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Could not read the diagnostic log %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("Could not read the diagnostic log %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return bytes;
}

ReadOutcome readBoth(const QString& path, const QString& previousPath) {
    ReadOutcome outcome;
    for (const QString& file : {previousPath, path}) {
        // Decoded one file at a time: rotation happens between whole lines, so no character is
        // split across the two.
        if (const auto bytes = readFile(file, outcome.error)) {
            outcome.text += QString::fromUtf8(*bytes);
        }
    }
    return outcome;
}

QString tailOf(const QString& path) {
    QString ignored;
    const auto bytes = readFile(path, ignored);
    if (!bytes) {
        return {};
    }
    QStringList lines = QString::fromUtf8(*bytes).split(u'\n');
    if (!lines.isEmpty() && lines.constLast().isEmpty()) {
        lines.removeLast();
    }
    return lines.mid(qMax<qsizetype>(0, lines.size() - DiagnosticLogFile::kTailLines)).join(u'\n');
}

std::optional<QByteArray> redactAndCompress(const QString& text) {
    return gzipCompress(redactLogText(text).toUtf8());
}

} // namespace

QString DiagnosticLogFile::fileName() {
    return QStringLiteral("vostrel_agent.log");
}

DiagnosticLogFile::DiagnosticLogFile(QString directory, QObject* parent)
    : QObject(parent)
    , _directory(std::move(directory)) {
    _disk.setMaxThreadCount(1);
}

// The disk thread is joined by the pool's destructor; its jobs hold copies, never this object,
// and the coroutines waiting on them check that this object is still alive before going on.
DiagnosticLogFile::~DiagnosticLogFile() = default;

DiagnosticLogFile& DiagnosticLogFile::instance() {
    // Never destroyed: log calls may still arrive while static objects are torn down.
    static auto* file = new DiagnosticLogFile();
    return *file;
}

QString DiagnosticLogFile::previousPath() const {
    return _path.isEmpty() ? QString() : _path + QStringLiteral(".1");
}

QCoro::Task<> DiagnosticLogFile::start() {
    if (_starting || !_path.isEmpty()) {
        co_return;
    }
    _starting = true;
    const LifeToken::Watch alive = _life.watch();
    const QString directory = resolvedDirectory();
    // Every future is awaited from a named local: GCC 12 mishandles temporaries with destructors
    // inside a co_await expression.
    QFuture<QString> creating = QtConcurrent::run(&_disk, createDirectory, directory);
    const QString error = co_await creating;
    if (!alive) {
        co_return;
    }
    _starting = false;
    if (!_path.isEmpty()) {
        co_return;
    }
    if (!error.isEmpty()) {
        _lastError = error;
        co_return;
    }
    openIn(directory);
    startDrain();
}

void DiagnosticLogFile::openIn(const QString& directory) {
    _path = QDir(directory).filePath(fileName());
    // Not trimmed: the marker must not push out one of the lines that waited for the file.
    _pending.append(QStringLiteral("--- log opened ") + QDateTime::currentDateTime().toString(Qt::ISODate) +
                    QStringLiteral(" ---"));
}

QString DiagnosticLogFile::resolvedDirectory() const {
    return _directory.isEmpty() ? applicationSupportDirectory() : _directory;
}

void DiagnosticLogFile::append(const QStringList& block) {
    _pending.append(block);
    trimPending();
    startDrain();
}

void DiagnosticLogFile::trimPending() {
    const qsizetype excess = _pending.size() - kPendingLimit;
    if (excess > 0) {
        _pending.remove(0, excess);
    }
}

void DiagnosticLogFile::startDrain() {
    if (_drainInFlight || _path.isEmpty() || _pending.isEmpty()) {
        return;
    }
    _drainInFlight = true;
    // Runs on by itself; whoever needs it done waits for drainFinished.
    QCoro::Task<> running = drain();
}

QCoro::Task<> DiagnosticLogFile::drain() {
    const LifeToken::Watch alive = _life.watch();
    QString rotateError;
    bool writeFailed = false;
    while (!_pending.isEmpty()) {
        const QStringList batch = std::exchange(_pending, {});
        QFuture<WriteOutcome> writing =
            QtConcurrent::run(&_disk, appendAndRotate, _path, previousPath(), batch);
        const WriteOutcome outcome = co_await writing;
        if (!alive) {
            co_return;
        }
        if (!outcome.writeError.isEmpty()) {
            _lastError = outcome.writeError;
            writeFailed = true;
            if (outcome.nothingWritten) {
                // Older than anything queued since, so they are the first to go over the limit.
                _pending = batch + _pending;
                trimPending();
            }
            break;
        }
        // A failed rotation is kept until a later pass rotates or has nothing to rotate.
        rotateError = outcome.rotateError;
    }
    if (!writeFailed) {
        _lastError = rotateError;
    }
    _drainInFlight = false;
    Q_EMIT drainFinished();
}

QCoro::Task<> DiagnosticLogFile::flush() {
    const LifeToken::Watch alive = _life.watch();
    bool retried = false;
    while (alive) {
        if (_drainInFlight) {
            auto finished = qCoro(this, &DiagnosticLogFile::drainFinished);
            co_await finished;
            continue;
        }
        // Lines kept after a failed write get one more try, not an endless one.
        if (_pending.isEmpty() || _path.isEmpty() || retried) {
            co_return;
        }
        retried = true;
        startDrain();
    }
}

QCoro::Task<QString> DiagnosticLogFile::readAll() {
    const LifeToken::Watch alive = _life.watch();
    co_await flush();
    if (!alive || _path.isEmpty()) {
        co_return QString();
    }
    QFuture<ReadOutcome> reading = QtConcurrent::run(&_disk, readBoth, _path, previousPath());
    const ReadOutcome outcome = co_await reading;
    if (alive && !outcome.error.isEmpty()) {
        _lastError = outcome.error;
    }
    co_return outcome.text;
}

QCoro::Task<QString> DiagnosticLogFile::tail() {
    if (_path.isEmpty()) {
        co_return QString();
    }
    QFuture<QString> reading = QtConcurrent::run(&_disk, tailOf, _path);
    const QString lines = co_await reading;
    co_return lines;
}

QCoro::Task<QByteArray> DiagnosticLogFile::exportForUpload() {
    const QString text = co_await readAll();
    // Redacting and compressing a few megabytes is real work: not on the event loop.
    QFuture<std::optional<QByteArray>> compressing = QtConcurrent::run(redactAndCompress, text);
    const std::optional<QByteArray> compressed = co_await compressing;
    if (!compressed) {
        throw AgentException(QStringLiteral("The diagnostic log could not be compressed for upload."));
    }
    co_return *compressed;
}

void DiagnosticLogFile::flushBeforeExit() {
    _disk.waitForDone();
    if (_pending.isEmpty()) {
        return;
    }
    if (_path.isEmpty()) {
        // Not opened yet (a failure early in start-up): open it now, so that failure is kept.
        const QString directory = resolvedDirectory();
        const QString error = createDirectory(directory);
        if (!error.isEmpty()) {
            _lastError = error;
            return;
        }
        openIn(directory);
    }
    const WriteOutcome outcome = appendAndRotate(_path, previousPath(), std::exchange(_pending, {}));
    _lastError = outcome.writeError.isEmpty() ? outcome.rotateError : outcome.writeError;
}

} // namespace vostrel
