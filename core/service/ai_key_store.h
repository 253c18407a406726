// The user's API keys for the model providers, kept in the operating
// system's credential storage under the key slot of the config they belong
// to (AiModelConfig::keySlot), never in the preferences, the settings, a
// conversation or the diagnostics log.
//
// Thread: UI thread; every call returns at once and its future resolves there.
#pragma once

#include <QFuture>
#include <QString>
#include <memory>
#include <optional>

namespace qiwu {

class SecureStore;

class AiKeyStore {
public:
    virtual ~AiKeyStore() = default;
    // Stores the key without surrounding white space under `slot`, replacing
    // any earlier one.
    virtual QFuture<void> save(const QString& apiKey, const QString& slot) = 0;
    // The stored key, or none when the slot is empty.
    virtual QFuture<std::optional<QString>> read(const QString& slot) = 0;
    // Empties the slot; an empty slot stays empty without error.
    virtual QFuture<void> remove(const QString& slot) = 0;
};

// The store over the credential storage. A failure of the storage (locked,
// unavailable) fails the future with SecureStoreError, which carries no key.
class SecureAiKeyStore final : public AiKeyStore {
public:
    // Requires: `storage` is not null (the program passes its shared one).
    explicit SecureAiKeyStore(std::shared_ptr<SecureStore> storage);

    QFuture<void> save(const QString& apiKey, const QString& slot) override;
    QFuture<std::optional<QString>> read(const QString& slot) override;
    QFuture<void> remove(const QString& slot) override;

private:
    std::shared_ptr<SecureStore> m_storage;
};

}  // namespace qiwu
