// Secrets in the operating system's credential storage (the backend sign-in
// "pb_auth", the assistant's API keys) through QtKeychain, behind a small
// interface so tests can use an in-memory store. A secret never reaches a log.
//
// Thread: UI thread. Every call returns at once; the keychain job runs
// asynchronously and the future resolves on the UI thread.
#pragma once

#include <QFuture>
#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

namespace qiwu {

// The credential storage refused or failed a read or write. Carries the
// keychain's error kind only, never the secret or the storage's message.
class SecureStoreError : public std::runtime_error {
public:
    explicit SecureStoreError(int keychainError);
    int keychainError() const { return m_error; }

private:
    int m_error;
};

class SecureStore {
public:
    virtual ~SecureStore() = default;
    // The stored text, or none when the slot is empty.
    virtual QFuture<std::optional<QString>> read(const QString& key) = 0;
    virtual QFuture<void> write(const QString& key, const QString& value) = 0;
    // Empties the slot; removing an empty slot succeeds.
    virtual QFuture<void> remove(const QString& key) = 0;
};

// The operating system's storage, under one service name ("qiwu" for the
// program, a name of their own for tests).
class KeychainSecureStore final : public SecureStore {
public:
    explicit KeychainSecureStore(QString service = QStringLiteral("qiwu"));
    QFuture<std::optional<QString>> read(const QString& key) override;
    QFuture<void> write(const QString& key, const QString& value) override;
    QFuture<void> remove(const QString& key) override;

private:
    QString m_service;
};

// Secrets held in memory for the life of the object (tests, and nothing else).
class MemorySecureStore final : public SecureStore {
public:
    QFuture<std::optional<QString>> read(const QString& key) override;
    QFuture<void> write(const QString& key, const QString& value) override;
    QFuture<void> remove(const QString& key) override;

    QHash<QString, QString> values;
};

// The program's store, shared by everyone who keeps secrets.
std::shared_ptr<SecureStore> applicationSecureStore();

}  // namespace qiwu
