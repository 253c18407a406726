// The chat page with a long conversation in a shown window, as the user
// feels it, in three phases of one question: pressing send (from the click
// until the answer's first piece), the answer streaming in (the model
// delivers one piece of 10 characters every 20 ms, a real connection's pace)
// and the end of the answer (from the model's final message until the chat is
// idle and the list has settled). A watchdog timer that asks to run every 2 ms
// measures how long the event loop is held at a time (its lateness) in each
// phase; everything the window does counts: the controller, the saves, the
// page's refresh, the scroll to the end, layout and the repaint. The same
// watchdog over a second with nothing to do is the peer of every figure: the
// machine's own noise. Each configuration asks three questions and reports the
// median of each phase's longest block; the targets are one frame (16 ms)
// that grows neither with the conversation nor with the answer. Waits run
// the event loop (QEventLoop) until what they wait for has happened.
//
//   QT_QPA_PLATFORM=offscreen taskset -c 6,7 build/bench/ui_chat_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <ctime>
#include <functional>

#include "components/icon_button.h"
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

// Runs the event loop until `future` has finished.
template <class T>
T await(QFuture<T> f) {
    if (!f.isFinished()) {
        QEventLoop loop;
        QFutureWatcher<T> watcher;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(f);
        if (!f.isFinished()) loop.exec();
    }
    if constexpr (!std::is_void_v<T>) return f.result();
}

// Runs the event loop for `ms`.
void runEventsFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until the controller is idle.
void awaitIdle(AiChatController& controller) {
    if (controller.idle()) return;
    QEventLoop loop;
    QObject::connect(&controller, &AiChatController::changed, &loop, [&] {
        if (controller.idle()) loop.quit();
    });
    loop.exec();
}

enum class Phase { none, idle, send, pieces, end };
constexpr int kPhases = 5;

// How the event loop fared in one phase.
struct PhaseFigures {
    double longestBlockMs = 0;
    // The UI thread's own processor time in a block: on a shared machine a
    // block can also be the thread waiting for a processor.
    double longestBusyMs = 0;
    double blockedMs = 0;
    int blocksOverFrame = 0;
};

struct StreamWatch {
    Phase phase = Phase::none;
    QElapsedTimer clock;
    qint64 lastTickNs = 0;
    qint64 lastTickCpuNs = 0;
    std::array<PhaseFigures, kPhases> figures;
    int pieces = 0;
    qint64 startedNs = 0;
    qint64 endedNs = 0;
    std::function<void()> afterLastPiece;  // before the final message

    PhaseFigures& of(Phase p) { return figures[size_t(p)]; }
};

qint64 threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

constexpr int kWatchdogIntervalMs = 2;
constexpr double kFrameMs = 16;

// One tick of the watchdog: the time since the last one beyond its interval
// is a block of the phase under way.
void tick(StreamWatch& watch) {
    const qint64 now = watch.clock.nsecsElapsed();
    const qint64 cpuNow = threadCpuNs();
    if (watch.phase != Phase::none) {
        PhaseFigures& f = watch.of(watch.phase);
        f.longestBusyMs = std::max(f.longestBusyMs, (cpuNow - watch.lastTickCpuNs) / 1e6);
        const double blockMs = std::max(0.0, (now - watch.lastTickNs) / 1e6 - kWatchdogIntervalMs);
        f.longestBlockMs = std::max(f.longestBlockMs, blockMs);
        f.blockedMs += blockMs;
        if (blockMs > kFrameMs) ++f.blocksOverFrame;
    }
    watch.lastTickNs = now;
    watch.lastTickCpuNs = cpuNow;
}

// A block that began before the phase did still counts in it: the watchdog
// starts the phase's clock now.
void beginPhase(StreamWatch& watch, Phase phase) {
    watch.phase = phase;
    watch.lastTickNs = watch.clock.nsecsElapsed();
    watch.lastTickCpuNs = threadCpuNs();
}

constexpr int kPieceIntervalMs = 20;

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
            // The first piece ends the send: a block of the send's work that
            // ran up to this piece (the watchdog's tick waits behind it) is
            // booked to the send before the pieces begin.
            tick(m_watch);
            m_watch.phase = Phase::pieces;
            m_watch.startedNs = m_watch.clock.nsecsElapsed();
        }
        if (m_next < m_pieces.size()) {
            ++m_watch.pieces;
            m_callbacks.onEvent(AgentTextDelta{m_pieces.at(m_next++)});
            return;
        }
        m_timer.stop();
        if (m_watch.afterLastPiece) m_watch.afterLastPiece();
        m_watch.endedNs = m_watch.clock.nsecsElapsed();
        beginPhase(m_watch, Phase::end);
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

double median(QList<double> values) {
    if (values.isEmpty()) return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

constexpr int kRounds = 3;

// Args: the conversation's messages, the answer's pieces.
void BM_ChatQuestion(benchmark::State& state) {
    const int messageCount = int(state.range(0));
    const int pieceCount = int(state.range(1));
    const std::shared_ptr<ObjectDatabase> db =
        ObjectDatabase::open({&aiConversationSchema()}, AppPaths::applicationSupportDir(), QStringLiteral("ai_assistant"));
    auto repo = std::make_shared<IsarAiRepository>(db, AiImageStore::instance());
    AiConversation conversation;
    conversation.title = QStringLiteral("长会话");
    for (int i = 0; i < messageCount / 2; ++i) {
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
    while (!page->content()) runEventsFor(10);
    // Let the page settle (its route transition, the first scroll to the end).
    runEventsFor(600);

    QTimer watchdog;
    watchdog.setTimerType(Qt::PreciseTimer);
    watchdog.setInterval(kWatchdogIntervalMs);
    QObject::connect(&watchdog, &QTimer::timeout, [&watch] { tick(watch); });
    watchdog.start();
    // The peer: the same watchdog over a second with nothing to do.
    beginPhase(watch, Phase::idle);
    runEventsFor(1000);
    watch.phase = Phase::none;
    const double idleLongest = watch.of(Phase::idle).longestBlockMs;

    // QIWU_BENCH_GRAB=<folder> keeps pictures of the window after the last
    // piece and once the answer is done, to compare what the user sees.
    const QString grabFolder = qEnvironmentVariable("QIWU_BENCH_GRAB");
    if (!grabFolder.isEmpty()) {
        watch.afterLastPiece = [&] {
            window.grab().save(QStringLiteral("%1/chat_%2_%3_streamed.png").arg(grabFolder).arg(messageCount).arg(pieceCount));
        };
    }
    AiChatContent* content = page->content();
    QList<double> send, sendBusy, piece, pieceBusy, end, endBusy, blockedPerPiece, streamMs;
    int piecesOverFrame = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (PhaseFigures& f : watch.figures) f = PhaseFigures();
            watch.pieces = 0;
            content->composer()->setPlainText(QStringLiteral("再分析一次"));
            // Pressing send: the click itself counts in the send's blocks.
            beginPhase(watch, Phase::send);
            content->sendButton()->click();
            awaitIdle(*controller);
            // What the end of the answer leaves queued: the posted scroll to
            // the end, layout and the repaint.
            runEventsFor(300);
            watch.phase = Phase::none;
            if (!grabFolder.isEmpty()) {
                window.grab().save(QStringLiteral("%1/chat_%2_%3_done.png").arg(grabFolder).arg(messageCount).arg(pieceCount));
            }
            send << watch.of(Phase::send).longestBlockMs;
            sendBusy << watch.of(Phase::send).longestBusyMs;
            piece << watch.of(Phase::pieces).longestBlockMs;
            pieceBusy << watch.of(Phase::pieces).longestBusyMs;
            end << watch.of(Phase::end).longestBlockMs;
            endBusy << watch.of(Phase::end).longestBusyMs;
            blockedPerPiece << watch.of(Phase::pieces).blockedMs / pieceCount;
            piecesOverFrame += watch.of(Phase::pieces).blocksOverFrame;
            streamMs << (watch.endedNs - watch.startedNs) / 1e6;
            // Every question starts from the same conversation.
            state.PauseTiming();
            await(controller->open(conversation));
            runEventsFor(300);
            state.ResumeTiming();
        }
    }
    watchdog.stop();
    state.counters["messages"] = messageCount;
    state.counters["pieces"] = pieceCount;
    state.counters["idle_longest_block_ms"] = idleLongest;
    state.counters["send_longest_block_ms"] = median(send);
    state.counters["send_longest_busy_ms"] = median(sendBusy);
    state.counters["piece_longest_block_ms"] = median(piece);
    state.counters["piece_longest_busy_ms"] = median(pieceBusy);
    state.counters["end_longest_block_ms"] = median(end);
    state.counters["end_longest_busy_ms"] = median(endBusy);
    // The event loop's time held per piece, summed over the answer.
    state.counters["blocked_ms_per_piece"] = median(blockedPerPiece);
    state.counters["piece_blocks_over_16ms"] = double(piecesOverFrame) / kRounds;
    // The pieces' own pace is pieces x 20 ms; anything above it is the window
    // falling behind.
    state.counters["stream_ms"] = median(streamMs);
    state.counters["paced_ms"] = double(pieceCount) * kPieceIntervalMs;
    controller->dispose();
}
BENCHMARK(BM_ChatQuestion)
    ->Args({200, 125})
    ->Args({200, 500})
    ->Args({1000, 500})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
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
