#include "config/keychain_secure_store.h"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <memory>

namespace vostrel {

namespace {

// A job is deleted on a later turn of the loop: it may still be delivering the signal that resumed
// us when the coroutine lets go of it.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

template <typename Job>
using JobPtr = std::unique_ptr<Job, DeleteLater>;

template <typename Job>
JobPtr<Job> makeJob(const QString& service, const QString& key) {
    JobPtr<Job> job(new Job(service));
    // Owned here instead: with auto-delete the job could be gone before our queued resumption
    // reads its result.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

QCoro::Task<> runJob(QKeychain::Job* job) {
    // Listen before starting, so even a job that finishes at once is seen.
    auto finished = qCoro(job, &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);
}

SecureStoreException failure(const QString& staffMessage, const QKeychain::Job& job) {
    return SecureStoreException(staffMessage, job.errorString());
}

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service)
    : _service(std::move(service)) {
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
    auto job = makeJob<QKeychain::ReadPasswordJob>(_service, key);
    co_await runJob(job.get());
    switch (job->error()) {
    case QKeychain::NoError:
        co_return job->textData();
    case QKeychain::EntryNotFound:
        co_return std::nullopt;
    default:
        throw failure(QStringLiteral("Could not read \"") + key +
                          QStringLiteral("\" from the secure credential store"),
                      *job);
    }
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value) {
    auto job = makeJob<QKeychain::WritePasswordJob>(_service, key);
    job->setTextData(value);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError) {
        throw failure(QStringLiteral("Could not save \"") + key +
                          QStringLiteral("\" in the secure credential store"),
                      *job);
    }
}

QCoro::Task<> KeychainSecureStore::remove(QString key) {
    auto job = makeJob<QKeychain::DeletePasswordJob>(_service, key);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
        throw failure(QStringLiteral("Could not delete \"") + key +
                          QStringLiteral("\" from the secure credential store"),
                      *job);
    }
}

} // namespace vostrel
