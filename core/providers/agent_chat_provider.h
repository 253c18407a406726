// The chat controller of a conversation store, one per store for the whole
// run: the chat page, its screen handler and the case button share it, and
// it outlives every page (a turn goes on when the page closes). Every turn
// runs as an agent task with the tool registry of agent_provider.
//
// Thread: UI thread, through the state container.
#pragma once

#include <QHash>
#include <memory>

#include "providers/provider_container.h"

namespace qiwu {

class AiChatController;
class AiRepository;

namespace agent_chat_provider {

// The controllers made so far, by store; disposed with the holder.
class Controllers {
public:
    ~Controllers();
    QHash<const AiRepository*, std::shared_ptr<AiChatController>> byRepository;
};

std::shared_ptr<Controllers> buildControllers(const Ref& ref);

// The controller of `repository`, made on first use with the settings, key
// and image stores and the model-client factory of the container.
std::shared_ptr<AiChatController> controllerFor(ProviderContainer& container,
                                                const std::shared_ptr<AiRepository>& repository);

}  // namespace agent_chat_provider

inline const Provider<std::shared_ptr<agent_chat_provider::Controllers>> chatPageControllersProvider(
    &agent_chat_provider::buildControllers, HolderOptions{.name = "chatPageControllersProvider"});

}  // namespace qiwu
