// The chat controller's two hot paths: opening a stored conversation of 200
// messages (every message decoded and handed to the controller, whose
// listeners hear of it), target under 50 ms; and one streamed text piece of
// a running answer, from the model client's event to the controller's
// listeners, target under 5 ms, measured late in a long answer.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "agent/tool_registry.h"
#include "providers/ai_chat_controller.h"
#include "service/ai_image_store.h"
#include "service/ai_key_store.h"
#include "service/ai_repository.h"
#include "service/isar_database.h"
#include "service/secure_store.h"
#include "utils/app_paths.h"
#include "utils/json_util.h"

using namespace qiwu;

namespace {

QString repeated(const QString& unit, int times) {
    QString out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

// A model turn that stays open; the bench plays its text pieces.
class HeldModel : public AgentModel {
public:
    // `out` is borrowed, not owned. It points to the fixture's callbacks, which must outlive the
    // model.
    explicit HeldModel(AgentTurnCallbacks* out) : m_out(out) {}
    void turn(const QString&, const AiModelConfig&, const OrderedJson&, const QList<AgentToolDefinition>&,
              AgentTurnCallbacks callbacks) override {
        *m_out = std::move(callbacks);
    }
    void cancel() override {
        // Without an `onEnd` no turn is open, or it has been ended already, so a second cancel
        // does nothing.
        if (!m_out->onEnd) return;
        // Queued, so that the caller is not re-entered from inside its own cancel. The lambda
        // holds a copy of the callback because the member is cleared on the next line.
        QTimer::singleShot(0, [end = m_out->onEnd] { end(nullptr); });
        m_out->onEnd = nullptr;
    }

private:
    AgentTurnCallbacks* m_out;
};

// Holds what the controllers share. `dir` is declared first and so is destroyed last, after the
// database that lives in it. The controllers' services capture the fixture, so no controller may
// outlive it.
struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<ObjectDatabase> db;
    std::shared_ptr<IsarAiRepository> repository;
    std::shared_ptr<MemorySecureStore> secrets = std::make_shared<MemorySecureStore>();
    AiModelConfig config{QStringLiteral("deepseek"), QStringLiteral("https://api.deepseek.com"),
                         QStringLiteral("deepseek-chat"), std::nullopt, AiReasoningEffort::unspecified};
    AgentTurnCallbacks callbacks;

    Fixture() {
        // Must come before applicationSupportDir is asked for below, so that the database is
        // opened under the temporary directory and not in the user's own data.
        AppPaths::setOverrideRoot(dir.path());
        db = ObjectDatabase::open({&aiConversationSchema()}, AppPaths::applicationSupportDir(),
                                  QStringLiteral("ai_assistant"));
        repository = std::make_shared<IsarAiRepository>(db, AiImageStore::instance());
        // Validated before the key is stored, so the key goes under the slot of the very config
        // that `loadConfig` hands out later.
        config = config.validated();
        secrets->values.insert(config.keySlot(), QStringLiteral("sk-bench"));
    }

    // Makes a new controller on each call, over the same repository, keys and callback slot.
    // Because the slot is shared, the latest turn to start replaces the callbacks of an earlier
    // one.
    std::shared_ptr<AiChatController> controller() {
        AiChatController::Services services;
        // The registry holds no tools and its optional hooks are empty, so a turn has nothing but
        // text to handle.
        services.toolRegistryFactory = [](AgentRunState&) {
            return QtFuture::makeReadyFuture(std::shared_ptr<const ToolRegistry>(std::make_shared<ToolRegistry>(
                QList<AgentTool>{}, AgentTaskPolicy::query, ToolRegistry::ActiveNames(),
                [] { return QStringLiteral("系统提示"); }, ToolRegistry::BeforeStep(), ToolRegistry::FollowUp())));
        };
        // The model writes the turn's callbacks into the fixture, which is how a benchmark gets
        // hold of them and plays events itself.
        services.clientFactory = [this] { return std::make_unique<HeldModel>(&callbacks); };
        services.loadConfig = [this] { return QtFuture::makeReadyFuture(config); };
        services.saveConfig = [](const AiModelConfig&) { return QtFuture::makeReadyFuture(); };
        services.keyStore = std::make_shared<SecureAiKeyStore>(secrets);
        services.repository = repository;
        return AiChatController::create(std::move(services));
    }
};

// 100 questions and 100 answers; every answer carries a run state of a
// finished task with its messages, receipts, sources and a chart, as a
// conversation with the assistant grows to (about 2.3 MB of JSON).
AiConversation twoHundredMessages() {
    AiConversation conversation;
    conversation.title = QStringLiteral("长会话");
    conversation.updatedAt = QDateTime::currentDateTime();
    const std::string chart = R"({"kind":"liuyao","recordId":1700000000000000,"question":"问财","lines":[1,2,3,4,5,6]})";
    for (int i = 0; i < 100; ++i) {
        AiMessage question;
        // Question and answer take neighbouring numbers, 2i and 2i + 1: pair 7 ends in -14 and
        // -15. All 200 ids are distinct and run in order.
        question.id = QStringLiteral("1700000000000000-%1").arg(2 * i);
        question.role = QStringLiteral("user");
        question.content = QStringLiteral("第%1个问题：这个卦的应期怎么看？").arg(i);
        question.createdAt = LocalDateTime::now();
        // Messages are stored as JSON text, not as objects, so opening the conversation has to
        // decode each one.
        conversation.messagesJson.append(question.toJsonText());

        AiMessage answer;
        answer.id = QStringLiteral("1700000000000000-%1").arg(2 * i + 1);
        answer.role = QStringLiteral("assistant");
        answer.content = repeated(QStringLiteral("用神旺相，应期在寅卯月。"), 60);
        answer.createdAt = LocalDateTime::now();
        answer.provider = QStringLiteral("deepseek");
        answer.model = QStringLiteral("deepseek-chat");
        answer.chartData = QString::fromStdString(chart);
        OrderedJson messages = OrderedJson::array();
        // Even positions are the user's and odd ones the model's, which makes six of each.
        for (int m = 0; m < 12; ++m)
            messages.push_back(agentTextMessage(std::string(m % 2 ? "model" : "user"),
                                                repeated(QStringLiteral("先查案例，再读依据。"), 10).toStdString()));
        OrderedJson receipts = OrderedJson::object();
        // The receipts are keyed c0 to c3. The keys repeat from answer to answer, but each answer
        // has an object of its own.
        for (int r = 0; r < 4; ++r)
            receipts["c" + std::to_string(r)] = {{"name", "cases_search"},
                                                 {"fingerprint", R"({"name":"cases_search","input":{}})"},
                                                 {"result", {{"ok", true}, {"cases", OrderedJson::array()}}}};
        // The run state takes the answer's own id. `messages` and `receipts` can be moved in
        // because each pass builds new ones.
        answer.agentData = OrderedJson{{"schemaVersion", 1},
                                       {"id", answer.id.toStdString()},
                                       {"status", "completed"},
                                       {"messages", std::move(messages)},
                                       {"receipts", std::move(receipts)},
                                       {"charts", {{"1700000000000000", chart}}},
                                       {"artifacts", OrderedJson::array({{{"kind", "cases"}, {"count", 3}}})}};
        conversation.messagesJson.append(answer.toJsonText());
    }
    return conversation;
}

// Opens the same stored conversation in a fresh controller each time and measures until the
// returned future finishes.
void BM_OpenConversationOf200Messages(benchmark::State& state) {
    Fixture fixture;
    const AiConversation conversation = twoHundredMessages();
    qint64 bytes = 0;
    // Counted in UTF-8, since the length of a QString would understate it: a Chinese character
    // here is one QChar but three bytes.
    for (const QString& text : conversation.messagesJson) bytes += text.toUtf8().size();
    for (auto _ : state) {
        // A new controller per iteration, so that each opening starts from an empty one. Making it
        // and connecting the listener lie before the timer starts.
        std::shared_ptr<AiChatController> controller = fixture.controller();
        int heard = 0;
        QObject::connect(controller.get(), &AiChatController::changed, [&] { ++heard; });
        QElapsedTimer timer;
        timer.start();
        QFuture<void> opened = controller->open(conversation);
        while (!opened.isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        // Guards the figure: an opening that lost messages or told no listener would look fast.
        // The check comes after the time has been taken.
        if (controller->messages().size() != 200 || heard == 0) state.SkipWithError("not opened");
    }
    state.counters["jsonKB"] = double(bytes) / 1024.0;
}
// With manual time only the value given to SetIterationTime counts, so building the controllers
// does not enter the result.
BENCHMARK(BM_OpenConversationOf200Messages)->UseManualTime()->Unit(benchmark::kMillisecond);

// Sends one question, keeps its answer open through HeldModel, and times single text pieces from
// the client's event to the listener.
void BM_StreamedDeltaToListeners(benchmark::State& state) {
    Fixture fixture;
    std::shared_ptr<AiChatController> controller = fixture.controller();
    QFuture<bool> sent = controller->send(QStringLiteral("请详细分析这个卦"));
    // Both conditions are needed: the send has to be finished, and the model's turn has to have
    // begun and left its callbacks in the fixture.
    while (!sent.isFinished() || !fixture.callbacks.onEvent)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QElapsedTimer timer;
    qint64 heardAt = 0;
    // Each signal overwrites the time, so if one piece causes several, the last counts. Values
    // written while the answer is being lengthened are discarded by the reset in the loop.
    QObject::connect(controller.get(), &AiChatController::changed, [&] { heardAt = timer.nsecsElapsed(); });
    // Five characters per piece, so the 2000 pieces below come to 10,000 characters before the
    // first measurement.
    const QString piece = QStringLiteral("用神旺相，");
    // The answer is already long when measuring starts.
    for (int i = 0; i < 2000; ++i) fixture.callbacks.onEvent(AgentTextDelta{piece});
    for (auto _ : state) {
        // -1 marks "not heard", as 0 could be a real time. No events are processed before the
        // check, so the signal has to arrive within the `onEvent` call itself.
        heardAt = -1;
        timer.start();
        fixture.callbacks.onEvent(AgentTextDelta{piece});
        // Leaving the loop here also keeps the negative mark from being reported as a time.
        if (heardAt < 0) {
            state.SkipWithError("listeners not told");
            break;
        }
        // Uses the moment the listener was told, not the moment `onEvent` returned, so work done
        // after the last signal is left out.
        state.SetIterationTime(double(heardAt) / 1e9);
    }
    state.counters["answerChars"] = double(controller->messages().last().content.size());
    controller->dispose();
    // The turn is still open, and HeldModel ends one only through a timer queued in `cancel`. The
    // event loop therefore has to keep running until the stop is finished or the controller is no
    // longer busy.
    QFuture<void> stopped = controller->stop();
    while (!stopped.isFinished() && controller->busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
BENCHMARK(BM_StreamedDeltaToListeners)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

// The application object comes first, because the controllers' futures and timers are served by
// its event loop.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
