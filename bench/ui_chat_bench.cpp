// The chat page while an answer streams: 5,000 characters in 500 pieces into
// a conversation of 200 messages, in a shown window. For every change the
// controller announces, the page's own refresh and a repaint of the window
// are timed: the longest (target: under 16 ms, one frame) and the mean
// repaint per piece (target: under 4 ms).
//
//   QT_QPA_PLATFORM=offscreen build/bench/ui_chat_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "components/navigator.h"
#include "components/theme.h"
#include "model/ai_config.h"
#include "pages/ai_chat_page.h"
#include "providers/ai_chat_controller.h"
#include "providers/ai_provider.h"
#include "providers/provider_container.h"
#include "service/ai_image_store.h"
#include "service/ai_key_store.h"
#include "service/ai_repository.h"
#include "support/scripted_model.h"
#include "utils/app_paths.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace qiwu::test;

namespace {

class MemoryKeyStore : public AiKeyStore {
public:
    QFuture<void> save(const QString&, const QString&) override { return QtFuture::makeReadyFuture(); }
    QFuture<std::optional<QString>> read(const QString&) override {
        return QtFuture::makeReadyFuture(std::optional<QString>(QStringLiteral("sk-bench")));
    }
    QFuture<void> remove(const QString&) override { return QtFuture::makeReadyFuture(); }
};

template <class T>
T await(QFuture<T> f) {
    while (!f.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if constexpr (!std::is_void_v<T>) return f.result();
}

// An answer of some Markdown, about 2,000 characters.
QString pastAnswer(int i) {
    QString text = QStringLiteral("## 第 %1 问\n\n").arg(i);
    while (text.size() < 2000) text += QStringLiteral("**用神**为所测之事，世爻为自己，应爻为对方。- 月建 日辰 动爻\n");
    return text;
}

void BM_StreamedAnswerOver200Messages(benchmark::State& state) {
    const std::shared_ptr<ObjectDatabase> db =
        ObjectDatabase::open({&aiConversationSchema()}, AppPaths::applicationSupportDir(), QStringLiteral("ai_assistant"));
    auto repo = std::make_shared<IsarAiRepository>(db, AiImageStore::instance());
    AiConversation conversation;
    conversation.title = QStringLiteral("长会话");
    for (int i = 0; i < 100; ++i) {
        AiMessage q;
        q.id = QStringLiteral("q%1").arg(i);
        q.role = QStringLiteral("user");
        q.content = QStringLiteral("第 %1 个问题").arg(i);
        AiMessage a;
        a.id = QStringLiteral("a%1").arg(i);
        a.role = QStringLiteral("assistant");
        a.content = pastAnswer(i);
        a.provider = QStringLiteral("deepseek");
        a.model = QStringLiteral("deepseek-chat");
        conversation.messagesJson << q.toJsonText() << a.toJsonText();
    }
    await(repo->save(conversation));

    Script script;
    const AiModelConfig config = AiModelConfig(QStringLiteral("custom"), QStringLiteral("https://127.0.0.1:9/v1"),
                                               QStringLiteral("m"), std::nullopt, AiReasoningEffort::unspecified)
                                     .validated();
    AiChatController::Services services;
    services.toolRegistryFactory = [](AgentRunState&) {
        return QtFuture::makeReadyFuture(std::make_shared<const ToolRegistry>(
            QList<AgentTool>{}, AgentTaskPolicy::query, [] { return QSet<QString>{}; },
            [] { return QStringLiteral("提示"); }, [] { return QtFuture::makeReadyFuture(); },
            ToolRegistry::FollowUp()));
    };
    services.clientFactory = [&script] { return script.next(); };
    services.loadConfig = [config] { return QtFuture::makeReadyFuture(config); };
    services.saveConfig = [](const AiModelConfig&) { return QtFuture::makeReadyFuture(); };
    services.keyStore = std::make_shared<MemoryKeyStore>();
    services.repository = repo;
    auto controller = AiChatController::create(std::move(services));
    await(controller->open(conversation));

    ProviderContainer container({
        aiRepositoryProvider.overrideWith([repo](const Ref&) {
            return QtFuture::makeReadyFuture(std::shared_ptr<AiRepository>(repo));
        }),
        aiKeyConfiguredProvider.overrideWith([](const Ref&) { return QtFuture::makeReadyFuture(true); }),
    });
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* navigator = new Navigator;
    layout->addWidget(navigator);
    window.resize(900, 1000);
    window.show();
    navigator->push(new QLabel(QStringLiteral("home")), QStringLiteral("/"));

    // Timed around the page's own handler: connected before and after it.
    QElapsedTimer clock;
    clock.start();
    qint64 startedAt = 0;
    QObject::connect(controller.get(), &AiChatController::changed, &window, [&] { startedAt = clock.nsecsElapsed(); });
    AiChatPageOptions options;
    options.controllerFor = [controller](const std::shared_ptr<AiRepository>&) { return controller; };
    auto* page = new AiChatPage(container, nullptr, options);
    navigator->push(page, QStringLiteral("/ai-assistant"));
    while (!page->content()) QCoreApplication::processEvents();
    double longest = 0;
    double paintTotal = 0;
    double refreshTotal = 0;
    int changes = 0;
    QObject::connect(controller.get(), &AiChatController::changed, &window, [&] {
        // Only the answer streaming in counts, not the question's arrival.
        const QList<AiMessage> messages = controller->messages();
        if (messages.size() != 202 || messages.last().content.isEmpty()) return;
        const double refreshMs = (clock.nsecsElapsed() - startedAt) / 1e6;
        const qint64 paintFrom = clock.nsecsElapsed();
        window.repaint();
        const double paintMs = (clock.nsecsElapsed() - paintFrom) / 1e6;
        longest = std::max(longest, refreshMs + paintMs);
        refreshTotal += refreshMs;
        paintTotal += paintMs;
        ++changes;
    });
    QCoreApplication::processEvents();

    for (auto _ : state) {
        QStringList deltas;
        QString full;
        for (int i = 0; i < 500; ++i) {
            const QString piece = QStringLiteral("卦中用神旺相，") + QString::number(i % 10) + QStringLiteral("。\n");
            deltas << piece.left(10);
            full += piece.left(10);
        }
        script.turns.push_back(answer(full.toStdString(), deltas));
        await(controller->send(QStringLiteral("再分析一次")));
        while (controller->busy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Start each round from the same 200 messages.
        state.PauseTiming();
        await(controller->open(conversation));
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["deltas"] = changes;
    state.counters["longest_stall_ms"] = longest;
    state.counters["mean_refresh_ms"] = changes ? refreshTotal / changes : 0;
    state.counters["mean_repaint_ms"] = changes ? paintTotal / changes : 0;
    controller->dispose();
}
BENCHMARK(BM_StreamedAnswerOver200Messages)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir folder;
    AppPaths::setOverrideRoot(folder.path());
    Theme::apply(Theme::light());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
