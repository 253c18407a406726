// The chat page while an answer streams into a conversation of 200 messages,
// in a shown window, as the user feels it: the model delivers one piece of 10
// characters every 20 ms from the event loop (a real connection's pace), and a
// watchdog timer that asks to run every 2 ms measures how long the event loop
// is held at a time while the pieces arrive (its lateness). Everything the
// window does for a piece counts: the page's refresh, the posted scroll to the
// end, layout and the repaint. Run at two answer lengths; the longest block
// must not grow with the answer (target: under 16 ms, one frame).
//
//   QT_QPA_PLATFORM=offscreen build/bench/ui_chat_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <ctime>
#include <functional>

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

void runEventsFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// How the event loop fared while the pieces of one answer arrived.
struct StreamWatch {
    bool active = false;
    QElapsedTimer clock;
    qint64 lastTickNs = 0;
    qint64 lastTickCpuNs = 0;
    double longestBlockMs = 0;
    // The UI thread's own processor time in a block: on a shared machine a
    // block can also be the thread waiting for a processor.
    double longestBusyMs = 0;
    double blockedMs = 0;
    int blocksOverFrame = 0;
    int pieces = 0;
    qint64 startedNs = 0;
    qint64 endedNs = 0;
    std::function<void()> afterLastPiece;  // before the final message
};

qint64 threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

constexpr int kPieceIntervalMs = 20;
constexpr int kWatchdogIntervalMs = 2;
constexpr double kFrameMs = 16;

// A model client that sends its pieces one per timer tick, as a connection
// delivers them, then its final message.
class PacedModel : public AgentModel {
public:
    PacedModel(QStringList pieces, OrderedJson message, StreamWatch& watch)
        : m_pieces(std::move(pieces)), m_message(std::move(message)), m_watch(watch) {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kPieceIntervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { deliver(); });
    }

    void turn(const QString&, const AiModelConfig&, const OrderedJson&, const QList<AgentToolDefinition>&,
              AgentTurnCallbacks callbacks) override {
        m_callbacks = std::move(callbacks);
        m_timer.start();
    }
    void cancel() override { m_timer.stop(); }

private:
    void deliver() {
        if (m_next == 0) {
            m_watch.active = true;
            m_watch.startedNs = m_watch.lastTickNs = m_watch.clock.nsecsElapsed();
            m_watch.lastTickCpuNs = threadCpuNs();
        }
        if (m_next < m_pieces.size()) {
            ++m_watch.pieces;
            m_callbacks.onEvent(AgentTextDelta{m_pieces.at(m_next++)});
            return;
        }
        m_timer.stop();
        m_watch.active = false;
        if (m_watch.afterLastPiece) m_watch.afterLastPiece();
        m_watch.endedNs = m_watch.clock.nsecsElapsed();
        m_callbacks.onEvent(AgentTurnFinished{m_message, OrderedJson::object()});
        m_callbacks.onEnd(nullptr);
    }

    QStringList m_pieces;
    OrderedJson m_message;
    StreamWatch& m_watch;
    AgentTurnCallbacks m_callbacks;
    QTimer m_timer;
    qsizetype m_next = 0;
};

// An answer of some Markdown, about 2,000 characters.
QString pastAnswer(int i) {
    QString text = QStringLiteral("## 第 %1 问\n\n").arg(i);
    while (text.size() < 2000) text += QStringLiteral("**用神**为所测之事，世爻为自己，应爻为对方。- 月建 日辰 动爻\n");
    return text;
}

// Arg: the answer's pieces.
void BM_StreamedAnswerOver200Messages(benchmark::State& state) {
    const int pieceCount = int(state.range(0));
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

    StreamWatch watch;
    watch.clock.start();
    QStringList pieces;
    QString full;
    for (int i = 0; i < pieceCount; ++i) {
        // Every tenth piece ends a paragraph, so the answer grows in blocks as
        // real answers do.
        const QString piece = QStringLiteral("卦中用神旺相，") + QString::number(i % 10) +
                              (i % 10 == 9 ? QStringLiteral("\n\n") : QStringLiteral("。"));
        pieces << piece;
        full += piece;
    }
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
    services.clientFactory = [&] {
        return std::make_unique<PacedModel>(pieces, modelMessage(OrderedJson::array({textPart(full.toStdString())})),
                                            watch);
    };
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

    AiChatPageOptions options;
    options.controllerFor = [controller](const std::shared_ptr<AiRepository>&) { return controller; };
    auto* page = new AiChatPage(container, nullptr, options);
    navigator->push(page, QStringLiteral("/ai-assistant"));
    while (!page->content()) QCoreApplication::processEvents();
    // Let the page settle (its route transition, the first scroll to the end).
    runEventsFor(600);

    QTimer watchdog;
    watchdog.setTimerType(Qt::PreciseTimer);
    watchdog.setInterval(kWatchdogIntervalMs);
    QObject::connect(&watchdog, &QTimer::timeout, [&watch] {
        const qint64 now = watch.clock.nsecsElapsed();
        const qint64 cpuNow = threadCpuNs();
        if (watch.active) {
            watch.longestBusyMs = std::max(watch.longestBusyMs, (cpuNow - watch.lastTickCpuNs) / 1e6);
            const double blockMs = std::max(0.0, (now - watch.lastTickNs) / 1e6 - kWatchdogIntervalMs);
            watch.longestBlockMs = std::max(watch.longestBlockMs, blockMs);
            watch.blockedMs += blockMs;
            if (blockMs > kFrameMs) ++watch.blocksOverFrame;
        }
        watch.lastTickNs = now;
        watch.lastTickCpuNs = cpuNow;
    });
    watchdog.start();
    // The same watchdog over a second with nothing to do: the machine's own
    // noise, the floor of the figures below.
    watch.active = true;
    watch.lastTickNs = watch.clock.nsecsElapsed();
    watch.lastTickCpuNs = threadCpuNs();
    runEventsFor(1000);
    watch.active = false;
    const double idleLongest = watch.longestBlockMs;

    // QIWU_BENCH_GRAB=<folder> keeps pictures of the window after the last
    // piece and once the answer is done, to compare what the user sees.
    const QString grabFolder = qEnvironmentVariable("QIWU_BENCH_GRAB");
    if (!grabFolder.isEmpty()) {
        watch.afterLastPiece = [&] {
            window.grab().save(QStringLiteral("%1/chat_%2_streamed.png").arg(grabFolder).arg(pieceCount));
        };
    }
    double longest = 0;
    double longestBusy = 0;
    int overFrame = 0;
    double streamMs = 0;
    double blockedMs = 0;
    int rounds = 0;
    for (auto _ : state) {
        watch.longestBlockMs = 0;
        watch.longestBusyMs = 0;
        watch.blockedMs = 0;
        watch.blocksOverFrame = 0;
        watch.pieces = 0;
        await(controller->send(QStringLiteral("再分析一次")));
        while (controller->busy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!grabFolder.isEmpty()) {
            runEventsFor(400);
            window.grab().save(QStringLiteral("%1/chat_%2_done.png").arg(grabFolder).arg(pieceCount));
        }
        longest = std::max(longest, watch.longestBlockMs);
        longestBusy = std::max(longestBusy, watch.longestBusyMs);
        overFrame += watch.blocksOverFrame;
        blockedMs += watch.blockedMs;
        streamMs += (watch.endedNs - watch.startedNs) / 1e6;
        ++rounds;
        // Start each round from the same 200 messages.
        state.PauseTiming();
        await(controller->open(conversation));
        runEventsFor(300);
        state.ResumeTiming();
    }
    watchdog.stop();
    state.counters["pieces"] = pieceCount;
    state.counters["idle_longest_block_ms"] = idleLongest;
    state.counters["longest_block_ms"] = longest;
    state.counters["longest_busy_ms"] = longestBusy;
    // The event loop's time held per piece, summed over the answer.
    state.counters["blocked_ms_per_piece"] = rounds ? blockedMs / rounds / pieceCount : 0;
    state.counters["blocks_over_16ms"] = rounds ? double(overFrame) / rounds : 0;
    // The pieces' own pace is pieces x 20 ms; anything above it is the window
    // falling behind.
    state.counters["stream_ms"] = rounds ? streamMs / rounds : 0;
    state.counters["paced_ms"] = double(pieceCount) * kPieceIntervalMs;
    controller->dispose();
}
BENCHMARK(BM_StreamedAnswerOver200Messages)->Arg(125)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1);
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
