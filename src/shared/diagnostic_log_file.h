#pragma once

#include "shared/life_token.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QThreadPool>

#include <qcoro/qcorotask.h>

namespace vostrel {

// The log on disk that survives restarts and that operators read and upload. Log calls only
// queue lines; a single drain writes them in batches on a private worker thread, so logging
// never waits for the disk. Nothing here raises: failures are kept as the last error.
// Used on the event loop's thread only (the logger hands lines from other threads over to it).
class DiagnosticLogFile : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kRotateSize = 2'097'152;
    static constexpr int kPendingLimit = 2000;
    static constexpr int kTailLines = 400;

    static QString fileName();

    // directory: where the file goes; empty means the per-user application-support directory,
    // resolved at start.
    explicit DiagnosticLogFile(QString directory = {}, QObject* parent = nullptr);
    ~DiagnosticLogFile() override;

    // The one log file the logger writes to, created on first use and kept for the whole process.
    static DiagnosticLogFile& instance();

    // Creates the directory and opens the log with a "--- log opened ..." line; lines queued
    // before are written then. A failure is kept as the last error and may be retried by
    // another start; after a success further calls do nothing.
    QCoro::Task<> start();

    // The logger's output: queues every line of one formatted block (the newest kPendingLimit
    // are kept) and starts a drain.
    void append(const QStringList& block);

    // Returns once the queue is written, or once writing it has failed (see lastError); at once
    // when there is no file to write to.
    QCoro::Task<> flush();

    // After a flush, the previous file's text followed by the current file's, UTF-8 with
    // malformed bytes replaced; empty before start.
    QCoro::Task<QString> readAll();

    // The last kTailLines lines of the current file, joined with "\n"; empty when there is no
    // file or it cannot be read.
    QCoro::Task<QString> tail();

    // The whole log, every line redacted, gzip-compressed, as the diagnostics upload sends it.
    // Throws AgentException when it cannot be compressed.
    QCoro::Task<QByteArray> exportForUpload();

    // For the moment the event loop has ended: waits for the write in progress and writes what
    // is still queued on the calling thread, so the last lines reach the disk before the process
    // exits.
    void flushBeforeExit();

    // Empty before start.
    QString path() const { return _path; }
    QString previousPath() const;
    QString lastError() const { return _lastError; }
    int pendingLineCount() const { return static_cast<int>(_pending.size()); }

Q_SIGNALS:
    // A drain has ended, written out or failed.
    void drainFinished();

private:
    QString resolvedDirectory() const;
    void openIn(const QString& directory);
    void startDrain();
    QCoro::Task<> drain();
    void trimPending();

    QString _directory;
    QString _path;
    QStringList _pending;
    QString _lastError;
    bool _starting = false;
    bool _drainInFlight = false;
    // One thread: writes, rotations and reads reach the disk strictly in the order asked.
    QThreadPool _disk;
    LifeToken _life;
};

} // namespace vostrel
