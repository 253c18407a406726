/*
 * Reads, writes and removes secrets either through keychain jobs or in a plain hash that answers
 * with futures already finished. A keychain call takes the future from a promise, connects a
 * handler to the job, starts the job and returns; the handler later settles the promise with a
 * result or a SecureStoreError. The promise is held by a shared pointer because it must outlive
 * the call that made it.
 */
#include "service/secure_store.h"

#include <QPromise>
#include <qt6keychain/keychain.h>

namespace qiwu {

SecureStoreError::SecureStoreError(int keychainError)
    : std::runtime_error("secure storage failed"), m_error(keychainError) {}

KeychainSecureStore::KeychainSecureStore(QString service) : m_service(std::move(service)) {}

QFuture<std::optional<QString>> KeychainSecureStore::read(const QString& key) {
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    QFuture<std::optional<QString>> future = promise->future();
    promise->start();
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    // The job deletes itself after it has finished, so the handler may still read the raw pointer,
    // and nobody else may delete it.
    job->setAutoDelete(true);
    job->setKey(key);
    QObject::connect(job, &QKeychain::Job::finished, job, [promise, job] {
        if (job->error() == QKeychain::NoError) {
            promise->addResult(std::optional<QString>(job->textData()));
        } else if (job->error() == QKeychain::EntryNotFound) {
            // A missing entry is an answer and not a failure: the future holds an empty optional,
            // which a caller can tell from a stored empty text.
            promise->addResult(std::optional<QString>());
        } else {
            promise->setException(std::make_exception_ptr(SecureStoreError(int(job->error()))));
        }
        // Reached on all three paths, since the future does not count as finished before this,
        // even with an exception set.
        promise->finish();
    });
    job->start();
    return future;
}

QFuture<void> KeychainSecureStore::write(const QString& key, const QString& value) {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setAutoDelete(true);
    job->setKey(key);
    job->setTextData(value);
    QObject::connect(job, &QKeychain::Job::finished, job, [promise, job] {
        if (job->error() != QKeychain::NoError)
            promise->setException(std::make_exception_ptr(SecureStoreError(int(job->error()))));
        promise->finish();
    });
    // Started only after the handler is connected, so that the outcome cannot be missed.
    job->start();
    return future;
}

QFuture<void> KeychainSecureStore::remove(const QString& key) {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    job->setAutoDelete(true);
    job->setKey(key);
    QObject::connect(job, &QKeychain::Job::finished, job, [promise, job] {
        // EntryNotFound counts as success here, so a removal can be repeated.
        if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
            promise->setException(std::make_exception_ptr(SecureStoreError(int(job->error()))));
        promise->finish();
    });
    job->start();
    return future;
}

QFuture<std::optional<QString>> MemorySecureStore::read(const QString& key) {
    const auto it = values.constFind(key);
    return QtFuture::makeReadyFuture(it == values.cend() ? std::optional<QString>() : std::optional<QString>(*it));
}

QFuture<void> MemorySecureStore::write(const QString& key, const QString& value) {
    values.insert(key, value);
    return QtFuture::makeReadyFuture();
}

// Removing an absent key leaves the hash as it is, which matches the keychain store's answer.
QFuture<void> MemorySecureStore::remove(const QString& key) {
    values.remove(key);
    return QtFuture::makeReadyFuture();
}

// The store is made at the first call, under the default service name; the language makes this
// happen once even if threads race.
std::shared_ptr<SecureStore> applicationSecureStore() {
    static const std::shared_ptr<SecureStore> store = std::make_shared<KeychainSecureStore>();
    return store;
}

}  // namespace qiwu
