/*
 * Finds or makes the chat controller of a conversation store. The holder's hash is asked first; on
 * a miss the container's stores and factories are gathered into a Services struct, and the new
 * controller goes into the hash for the next caller. The config callbacks run later than this
 * code, so they reach the container through a guarded pointer and fail with FutureAbandoned once
 * it is gone.
 */
#include "providers/agent_chat_provider.h"

#include "providers/agent_provider.h"
#include "providers/ai_chat_controller.h"
#include "providers/ai_provider.h"
#include "service/ai_config_store.h"
#include "service/ai_image_store.h"
#include "service/ai_model_client.h"
#include "utils/future_util.h"

namespace qiwu::agent_chat_provider {

Controllers::~Controllers() {
    // Others may still share a controller when the hash goes, so releasing the pointers alone
    // would not end its work; dispose() cancels it.
    for (const auto& controller : std::as_const(byRepository)) controller->dispose();
}

std::shared_ptr<Controllers> buildControllers(const Ref&) { return std::make_shared<Controllers>(); }

std::shared_ptr<AiChatController> controllerFor(ProviderContainer& container,
                                                const std::shared_ptr<AiRepository>& repository) {
    const std::shared_ptr<Controllers> controllers = container.read(chatPageControllersProvider);
    // The raw address can serve as the key because the cached controller's services share
    // ownership of the repository: the address cannot be reused while the entry stands.
    if (auto existing = controllers->byRepository.value(repository.get())) return existing;

    AiChatController::Services services;
    services.toolRegistryFactory = agent_provider::toolRegistryFactory(container);
    if (AiClientFactory factory = container.read(aiClientFactoryProvider)) {
        services.clientFactory = [factory]() -> std::unique_ptr<AgentModel> { return factory(); };
    }
    QPointer<ProviderContainer> guard(&container);
    services.loadConfig = [guard]() -> QFuture<AiModelConfig> {
        if (!guard) return QtFuture::makeExceptionalFuture<AiModelConfig>(std::make_exception_ptr(FutureAbandoned()));
        return guard->readFuture(aiSettingsProvider).then([](const AiSettings& settings) { return settings.selected(); });
    };
    services.saveConfig = [guard](const AiModelConfig& config) -> QFuture<void> {
        try {
            if (!guard) throw FutureAbandoned();
            guard->read(aiConfigStoreProvider)->save(config);
            // Comes after the write, so a save that throws leaves the loaded settings in place.
            guard->invalidate(aiSettingsProvider);
            return QtFuture::makeReadyFuture();
        } catch (...) {
            return QtFuture::makeExceptionalFuture(std::current_exception());
        }
    };
    services.imageStore = container.read(aiImageStoreProvider);
    services.keyStore = container.read(aiKeyStoreProvider);
    services.repository = repository;
    auto controller = AiChatController::create(std::move(services));
    controllers->byRepository.insert(repository.get(), controller);
    return controller;
}

}  // namespace qiwu::agent_chat_provider
