/*
 * Supplies the functions that make the assistant's services on demand, each drawing on the others
 * through the ref. Settings flow from the config store into the key check, while the image store
 * goes to the model clients and the conversation repository. The image store is taken with read,
 * so it sets up no dependency; the others are watched.
 */
#include "providers/ai_provider.h"

#include "model/object_db.h"
#include "service/ai_config_store.h"
#include "service/ai_image_store.h"
#include "service/ai_key_store.h"
#include "service/ai_knowledge.h"
#include "service/ai_model_catalog.h"
#include "service/ai_model_client.h"
#include "service/ai_repository.h"
#include "service/isar_database.h"
#include "service/secure_store.h"
#include "utils/app_paths.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

std::shared_ptr<AiConfigStore> buildAiConfigStore(const Ref&) { return std::make_shared<AiConfigStore>(); }

QFuture<AiSettings> loadAiSettings(const Ref& ref) {
    const std::shared_ptr<AiConfigStore> store = ref.watch(aiConfigStoreProvider);
    // The load is synchronous, so a throw is turned into a failed future and reaches callers the
    // same way as a result.
    try {
        return QtFuture::makeReadyFuture(store->load());
    } catch (...) {
        return QtFuture::makeExceptionalFuture<AiSettings>(std::current_exception());
    }
}

std::shared_ptr<AiKeyStore> buildAiKeyStore(const Ref&) {
    return std::make_shared<SecureAiKeyStore>(applicationSecureStore());
}

QFuture<bool> loadAiKeyConfigured(const Ref& ref) {
    const std::shared_ptr<AiKeyStore> keys = ref.watch(aiKeyStoreProvider);
    // The selected config names the key slot, and reading that slot is itself asynchronous, hence
    // the unwrap. A missing key or one of spaces alone gives false.
    return ref.watchFuture(aiSettingsProvider)
        .then(QtFuture::Launch::Sync,
              [keys](const AiSettings& settings) { return keys->read(settings.selected().validated().keySlot()); })
        .unwrap()
        .then(QtFuture::Launch::Sync, [](const std::optional<QString>& key) { return key && !key->trimmed().isEmpty(); });
}

AiKnowledge* buildAiKnowledge(const Ref&) { return &BundledAiKnowledge::instance(); }

AiClientFactory buildAiClientFactory(const Ref& ref) {
    // The image store is looked up at each call of the factory, not when the factory is built.
    return [ref] {
        AiModelClient::Options options;
        options.imageStore = ref.read(aiImageStoreProvider);
        return std::make_unique<AiModelClient>(std::move(options));
    };
}

const AiImageStore* buildAiImageStore(const Ref&) { return &AiImageStore::instance(); }

QFuture<std::shared_ptr<AiRepository>> openAiRepository(const Ref& ref) {
    static const SchemaList kSchemas{&aiConversationSchema()};
    std::shared_ptr<ObjectDatabase> db =
        isar_database::openIsarDatabase(kSchemas, AppPaths::applicationSupportDir(), u"ai_assistant"_s);
    const AiImageStore* images = ref.read(aiImageStoreProvider);
    return QtFuture::makeReadyFuture<std::shared_ptr<AiRepository>>(
        std::make_shared<IsarAiRepository>(std::move(db), *images));
}

void watchAiConversations(const Ref& ref, Emitter<QList<AiConversation>> sink) {
    QFuture<std::shared_ptr<AiRepository>> repository = ref.watchFuture(aiRepositoryProvider);
    // Made empty before the repository is ready, so that the dispose handler and the later
    // continuation share one object.
    auto watch = std::make_shared<Watch>();
    ref.onDispose([watch] { watch->cancel(); });
    repository.then(QtFuture::Launch::Sync, [ref, sink, watch](const std::shared_ptr<AiRepository>& repo) {
                  // If the holder ended during the opening, cancel has already run on the empty
                  // watch; one started now would have nothing left to cancel it.
                  if (!ref.mounted()) return;
                  *watch = repo->watchConversations(
                      [sink](const QList<AiConversation>& list) { sink.data(list); },
                      [sink](const DbError& e) { sink.error(std::make_exception_ptr(e)); });
              })
        .onFailed([sink] { sink.error(std::current_exception()); });
}

std::shared_ptr<AiModelCatalog> buildAiModelCatalog(const Ref&) { return std::make_shared<AiModelCatalog>(); }

}  // namespace qiwu
