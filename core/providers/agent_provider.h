// The agent's ties to the application-wide state: the one presentation
// bridge and the shared PDF library, the tool registry of every agent task
// with the binding that holds the task to the case database and account it
// started in, and the binding check run before every step, every tool call
// and every read or write of cases. (The shared case store with its push is
// agent_case_store_provider.h.)
//
// Thread: UI thread, through the state container.
#pragma once

#include "agent/agent_run_state.h"
#include "agent/presentation_coordinator.h"
#include "agent/tool_registry.h"
#include "model/ai_config.h"
#include "providers/provider_container.h"
#include "service/case_store.h"

#include <QFuture>
#include <functional>
#include <memory>

namespace qiwu {

class LocalBookLibrary;

// One bridge between the tools and the chat page for the whole run, with no
// handler until a chat page attaches one.
inline const Provider<std::shared_ptr<PresentationCoordinator>> agentPresentationProvider(
    [](const Ref&) { return std::make_shared<PresentationCoordinator>(); },
    HolderOptions{.name = "agentPresentationProvider"});

// The application's PDF library.
LocalBookLibrary* buildAgentBookLibrary(const Ref& ref);
inline const Provider<LocalBookLibrary*> agentBookLibraryProvider(&buildAgentBookLibrary,
                                                                  HolderOptions{.name = "agentBookLibraryProvider"});

// Builds the tool registry of one agent task (at its start and at every
// resumption) over the run state, which must outlive the registry.
using ToolRegistryFactory = std::function<QFuture<std::shared_ptr<const ToolRegistry>>(AgentRunState& state)>;

class AiChatController;
class AiRepository;

// The chat controller of a conversation store: every chat turn runs as an
// agent task with the tool registry of toolRegistryFactory, the model
// settings of loadConfig/saveConfig, and the image store, key store and
// model-client factory of the assistant's holders. Disposed with its holder.
std::shared_ptr<AiChatController> buildAgentChatController(const Ref& ref,
                                                           const std::shared_ptr<AiRepository>& repository);
inline const ProviderFamily<std::shared_ptr<AiChatController>, std::shared_ptr<AiRepository>>
    agentChatControllerProvider(&buildAgentChatController, HolderOptions{.name = "agentChatControllerProvider"});

namespace agent_provider {

// The run-state key of the task's binding: {"databaseId", "databaseName",
// "actor"}.
inline constexpr char kBindingKey[] = "binding";

// Whether the container's case database and account are still those the
// current shared case store (and its push) were made for. False while the
// store is not built or the container is gone.
bool current(ProviderContainer& container);

// The binding check of a task bound through `sharedStore` (the shared store
// its registry was built with). Throws AiRequestException:
// "任务已停止。" when a stop was requested; the shared store's own
// "账号或数据库已切换，请重新打开案例。" when the account or database changed
// since that store was built; "账号或案例数据库已切换，请回到原环境继续，或开始新任务。"
// when the case database is another instance, the binding does not name the
// current database and account, or a stop came in meanwhile.
void checkBinding(ProviderContainer* container, const CaseStore& sharedStore, const AgentRunState& state);
// The same as a future (already finished).
QFuture<void> validate(ProviderContainer* container, const CaseStore& sharedStore, const AgentRunState& state);

// The selected provider's model settings, as stored (its preset's defaults
// when nothing is stored for it). Fails with the settings' read error.
QFuture<AiModelConfig> loadConfig(ProviderContainer& container);
// Stores the config as the selected provider's, then lets the next read of
// the settings load them anew. Fails with the store's error (nothing then
// changed).
QFuture<void> saveConfig(ProviderContainer& container, const AiModelConfig& config);

// The factory the chat controller calls for every task: awaits the shared
// store and the backend client, writes the binding into a run state that has
// none (a run state that has one keeps it as it is), checks it once, and
// builds the task's tools over a case store of its own whose check is the
// binding check and whose changes are pushed like the shared store's. Fails
// with the check's AiRequestException (the task ends with it).
ToolRegistryFactory toolRegistryFactory(ProviderContainer& container);

}  // namespace agent_provider

}  // namespace qiwu
