/*
 * Forwards each key operation to the shared credential storage, passing the slot through
 * unchanged; only save alters its input, trimming the white space around the key.
 */
#include "service/ai_key_store.h"

#include "service/secure_store.h"
#include "utils/white_space.h"

namespace qiwu {

SecureAiKeyStore::SecureAiKeyStore(std::shared_ptr<SecureStore> storage) : m_storage(std::move(storage)) {}

QFuture<void> SecureAiKeyStore::save(const QString& apiKey, const QString& slot) {
    return m_storage->write(slot, white_space::trimmed(apiKey));
}

QFuture<std::optional<QString>> SecureAiKeyStore::read(const QString& slot) { return m_storage->read(slot); }

QFuture<void> SecureAiKeyStore::remove(const QString& slot) { return m_storage->remove(slot); }

}  // namespace qiwu
