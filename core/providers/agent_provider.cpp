/*
 * Ties agent tasks to one case database and account. A task's registry is built by a coroutine
 * that awaits the shared store and the client, writes or keeps the binding in the run state,
 * checks it, and only then makes the tools over a case store of the task's own. That store and the
 * tools repeat the same check later, by exception or as a failed future. The chat controller built
 * here gets the registry factory and the settings callbacks, which all tolerate a container that
 * has gone.
 */
#include "providers/agent_provider.h"

#include "agent/book_tools.h"
#include "agent/domain_tools.h"
#include "agent/memory_tools.h"
#include "providers/agent_case_store_provider.h"
#include "providers/ai_chat_controller.h"
#include "providers/ai_memory_provider.h"
#include "providers/ai_provider.h"
#include "service/ai_model_client.h"
#include "providers/isar_provider.h"
#include "providers/pocketbase_provider.h"
#include "service/ai_config_store.h"
#include "service/ai_request_exception.h"
#include "service/local_book_library.h"
#include "service/local_pdf_text.h"
#include "utils/async_task.h"
#include "utils/json_util.h"

#include <QPointer>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

namespace {

using json_util::textAt;
using json_util::toQt;
using json_util::toStd;

const QString kSwitched = u"账号或案例数据库已切换，请回到原环境继续，或开始新任务。"_s;

// Takes the container as a guarded pointer by value, because the coroutine can be suspended while
// the container is destroyed. The run state is a plain pointer that the callbacks made here keep
// using after the build.
async::Task<std::shared_ptr<const ToolRegistry>> buildRegistry(QPointer<ProviderContainer> container,
                                                               AgentRunState* state) {
    if (!container) throw AiRequestException(kSwitched);
    const std::shared_ptr<CaseStore> shared = co_await async::wait(container->readFuture(agentCaseStoreProvider));
    // The container may have gone during the await above, and reading through a null pointer would
    // crash, so the test is repeated before the container is used again.
    if (!container) throw AiRequestException(kSwitched);
    const std::shared_ptr<PbClient> client = co_await async::wait(container->readFuture(pbClientProvider));
    const QString account = accountScopeOf(client->authStore());
    const QString databaseId = shared->databaseId();

    // The first registry of a task binds it; a resumed task keeps the
    // binding it started with, whatever is current now.
    const OrderedJson& stored = json_util::valueAt(state->json(), agent_provider::kBindingKey);
    // A separate copy, since `stored` can refer into the very document that is written below. A
    // first run fills in three fields; a resumed one gets its own object back unchanged.
    OrderedJson binding = OrderedJson::object();
    if (stored.is_object()) {
        binding = stored;
    } else {
        binding["databaseId"] = toStd(databaseId);
        binding["databaseName"] = toStd(shared->database()->name());
        binding["actor"] = toStd(account);
    }
    // Must precede the first validate() call, which reads the binding from the run state.
    state->json()[agent_provider::kBindingKey] = std::move(binding);

    // Captures the shared store by ownership, so the database the task is compared with stays the
    // one it was built over even after the provider has rebuilt its store.
    auto validate = [container, shared, state]() -> QFuture<void> {
        return agent_provider::validate(container.data(), *shared, *state);
    };
    co_await async::wait(validate());
    if (!container) throw AiRequestException(kSwitched);

    const std::shared_ptr<AiMemoryStore> memoryStore =
        co_await async::wait(container->readFuture(aiMemoryStoreProvider));
    // The request is looked up through a callback at the time of use, so the memory tools see the
    // run state as it is then, not as it was at build time.
    auto memoryTools = std::make_shared<MemoryTools>(
        memoryStore, *state, [state] { return DomainTools::currentRequestOf(state->json()); });
    memoryTools->refresh();
    if (!container) throw AiRequestException(kSwitched);

    // The task's own store: the shared database, held to the binding, and
    // its changes pushed like every change of the shared store.
    auto taskStore = std::make_shared<CaseStore>(
        shared->database(), account,
        [container, shared, state] { agent_provider::checkBinding(container.data(), *shared, *state); },
        shared->onChanged(), shared->editClock());

    DomainTools::Services services;
    services.caseStore = taskStore;
    services.presentation = container->read(agentPresentationProvider);
    services.validate = validate;
    services.memoryTools = memoryTools;
    services.loadConfig = [container]() -> QFuture<AiModelConfig> {
        if (!container) return QtFuture::makeExceptionalFuture<AiModelConfig>(std::make_exception_ptr(AiRequestException(kSwitched)));
        return agent_provider::loadConfig(*container);
    };
    services.saveConfig = [container](const AiModelConfig& config) -> QFuture<void> {
        if (!container) return QtFuture::makeExceptionalFuture(std::make_exception_ptr(AiRequestException(kSwitched)));
        return agent_provider::saveConfig(*container, config);
    };
    services.bookTools = std::make_shared<BookTools>(
        *container->read(agentBookLibraryProvider),
        [](const QString& path, int first, int last) { return local_pdf_text::loadLocalPdfText(path, first, last); });
    auto tools = std::make_shared<DomainTools>(*state, std::move(services));
    co_return tools->build();
}

}  // namespace

// Hands out the address of a shared instance; the holder does not own it.
LocalBookLibrary* buildAgentBookLibrary(const Ref&) { return &LocalBookLibrary::shared(); }

std::shared_ptr<AiChatController> buildAgentChatController(const Ref& ref,
                                                           const std::shared_ptr<AiRepository>& repository) {
    QPointer<ProviderContainer> container = ref.container();
    AiChatController::Services services;
    services.toolRegistryFactory = agent_provider::toolRegistryFactory(*container);
    if (const AiClientFactory clients = ref.read(aiClientFactoryProvider))
        services.clientFactory = [clients]() -> std::unique_ptr<AgentModel> { return clients(); };
    services.loadConfig = [container]() -> QFuture<AiModelConfig> {
        if (!container)
            return QtFuture::makeExceptionalFuture<AiModelConfig>(std::make_exception_ptr(AiRequestException(kSwitched)));
        return agent_provider::loadConfig(*container);
    };
    services.saveConfig = [container](const AiModelConfig& config) -> QFuture<void> {
        if (!container) return QtFuture::makeExceptionalFuture(std::make_exception_ptr(AiRequestException(kSwitched)));
        return agent_provider::saveConfig(*container, config);
    };
    services.imageStore = ref.read(aiImageStoreProvider);
    services.keyStore = ref.read(aiKeyStoreProvider);
    services.repository = repository;
    std::shared_ptr<AiChatController> controller = AiChatController::create(std::move(services));
    // The callback's copy keeps the controller alive until the holder is disposed. dispose() is
    // called explicitly because a page or a running coroutine may still share the controller then.
    ref.onDispose([controller] { controller->dispose(); });
    return controller;
}

namespace agent_provider {

bool current(ProviderContainer& container) {
    const AsyncValue<std::shared_ptr<CaseStore>> store = container.read(agentCaseStoreProvider);
    // Reads the holder's present state without waiting, so a store still being opened counts as
    // not current, and so does a value that stands beside an error.
    if (!store.hasValue() || store.hasError() || !store.value()) return false;
    return isCurrentCaseContext(&container, store.value()->database().get(), store.value()->accountScope());
}

void checkBinding(ProviderContainer* container, const CaseStore& sharedStore, const AgentRunState& state) {
    // Tested before the container and the database, so a task that was stopped and has also lost
    // its account reports the stop.
    if (state.cancelRequested()) throw AiRequestException(u"任务已停止。"_s);
    if (!container) throw AiRequestException(kSwitched);
    const AsyncValue<std::shared_ptr<ObjectDatabase>> database = container->read(isarClientProvider);
    // Compares instances, not ids: a database that was closed and opened again under the same id
    // still ends the task, whose store holds the old object.
    if (!database.hasValue() || database.hasError() || database.value() != sharedStore.database())
        throw AiRequestException(kSwitched);
    // The shared store's own check comes first: its sentence names the
    // switch of account or database that it noticed.
    const QString databaseId = sharedStore.databaseId();
    const OrderedJson& binding = json_util::valueAt(state.json(), kBindingKey);
    // This catches what the shared store cannot. A task bound as actor "local" and resumed after a
    // sign-in gets a shared store already rebuilt for the new user, which passes its own check;
    // the stored "local" then differs from the current user id and the task is refused.
    if (textAt(binding, "databaseId") != databaseId ||
        textAt(binding, "databaseName") != sharedStore.database()->name() ||
        textAt(binding, "actor") != currentAccountScope(*container))
        throw AiRequestException(kSwitched);
    if (state.cancelRequested()) throw AiRequestException(kSwitched);
}

QFuture<void> validate(ProviderContainer* container, const CaseStore& sharedStore, const AgentRunState& state) {
    try {
        // The check runs during the call, so the future describes the state at that moment; a
        // throw becomes its failure, and callers handle one kind of error.
        checkBinding(container, sharedStore, state);
    } catch (...) {
        return QtFuture::makeExceptionalFuture(std::current_exception());
    }
    return QtFuture::makeReadyFuture();
}

QFuture<AiModelConfig> loadConfig(ProviderContainer& container) {
    // When the settings cannot be read the lambda is skipped and the read error passes into the
    // returned future.
    return container.readFuture(aiSettingsProvider)
        .then(QtFuture::Launch::Sync, [](const AiSettings& settings) { return settings.forProvider(settings.selectedId()); });
}

QFuture<void> saveConfig(ProviderContainer& container, const AiModelConfig& config) {
    try {
        // A failed write returns before the invalidation, so readers keep the settings they had.
        container.read(aiConfigStoreProvider)->save(config);
    } catch (...) {
        return QtFuture::makeExceptionalFuture(std::current_exception());
    }
    container.invalidate(aiSettingsProvider);
    return QtFuture::makeReadyFuture();
}

ToolRegistryFactory toolRegistryFactory(ProviderContainer& container) {
    QPointer<ProviderContainer> guard(&container);
    return [guard](AgentRunState& state) { return async::startTask(buildRegistry(guard, &state)); };
}

}  // namespace agent_provider

}  // namespace qiwu
