// The assistant's services as the state container hands them out: the
// settings store and the loaded settings, the API-key store and whether the
// selected provider has a key, the built-in knowledge, the factory of model
// clients, the chat-image store, the conversation store with its list, and
// the provider model list. Every holder is made on first use and kept for the
// life of the application.
//
// Thread: UI thread, through the state container.
#pragma once

#include <QFuture>
#include <QList>
#include <functional>
#include <memory>

#include "model/ai_config.h"
#include "model/ai_conversation.h"
#include "providers/provider_container.h"

namespace qiwu {

class AiConfigStore;
class AiImageStore;
class AiKeyStore;
class AiKnowledge;
class AiModelCatalog;
class AiModelClient;
class AiRepository;

// One new store over the program's preferences.
std::shared_ptr<AiConfigStore> buildAiConfigStore(const Ref& ref);
inline const Provider<std::shared_ptr<AiConfigStore>> aiConfigStoreProvider(
    &buildAiConfigStore, HolderOptions{.name = "aiConfigStoreProvider"});

// The stored settings; a failed read is this holder's error. Invalidate it
// after storing a config.
QFuture<AiSettings> loadAiSettings(const Ref& ref);
inline const FutureProvider<AiSettings> aiSettingsProvider(&loadAiSettings,
                                                           HolderOptions{.name = "aiSettingsProvider"});

// The keys in the operating system's credential storage.
std::shared_ptr<AiKeyStore> buildAiKeyStore(const Ref& ref);
inline const Provider<std::shared_ptr<AiKeyStore>> aiKeyStoreProvider(&buildAiKeyStore,
                                                                      HolderOptions{.name = "aiKeyStoreProvider"});

// Whether a non-empty key is stored for the selected provider's config.
// Follows aiSettingsProvider; invalidate it after a key is stored or removed.
QFuture<bool> loadAiKeyConfigured(const Ref& ref);
inline const FutureProvider<bool> aiKeyConfiguredProvider(&loadAiKeyConfigured,
                                                          HolderOptions{.name = "aiKeyConfiguredProvider"});

// The built-in knowledge corpus.
AiKnowledge* buildAiKnowledge(const Ref& ref);
inline const Provider<AiKnowledge*> aiKnowledgeProvider(&buildAiKnowledge,
                                                        HolderOptions{.name = "aiKnowledgeProvider"});

// A new model client per call, with the image store of aiImageStoreProvider.
// The caller owns the client and cancels it.
using AiClientFactory = std::function<std::unique_ptr<AiModelClient>()>;
AiClientFactory buildAiClientFactory(const Ref& ref);
inline const Provider<AiClientFactory> aiClientFactoryProvider(&buildAiClientFactory,
                                                               HolderOptions{.name = "aiClientFactoryProvider"});

// The shared chat-image store.
const AiImageStore* buildAiImageStore(const Ref& ref);
inline const Provider<const AiImageStore*> aiImageStoreProvider(&buildAiImageStore,
                                                                HolderOptions{.name = "aiImageStoreProvider"});

// The conversation store over "ai_assistant" in the application-support
// folder, opened on first use; a failed opening is this holder's error and
// invalidating it opens again.
QFuture<std::shared_ptr<AiRepository>> openAiRepository(const Ref& ref);
inline const FutureProvider<std::shared_ptr<AiRepository>> aiRepositoryProvider(
    &openAiRepository, HolderOptions{.name = "aiRepositoryProvider"});

// Every stored conversation, the most recently updated first; follows the
// store and restarts with a rebuilt one.
void watchAiConversations(const Ref& ref, Emitter<QList<AiConversation>> sink);
inline const StreamProvider<QList<AiConversation>> aiConversationsProvider(
    &watchAiConversations, HolderOptions{.name = "aiConversationsProvider"});

// The provider model list of the settings page.
std::shared_ptr<AiModelCatalog> buildAiModelCatalog(const Ref& ref);
inline const Provider<std::shared_ptr<AiModelCatalog>> aiModelCatalogProvider(
    &buildAiModelCatalog, HolderOptions{.name = "aiModelCatalogProvider"});

}  // namespace qiwu
