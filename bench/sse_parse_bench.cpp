// Server-sent events of a streamed model answer, from the fake provider on
// loopback over TLS through the guarded transport: how many bytes of event
// text a second reach the parser (framing alone, and with each event's JSON
// read for its delta), and how long a delta takes from the server writing it
// to the parser handing it on. The parser alone over memory is the baseline.
// Targets: at least 50 MB/s of event text; a delta handed on within 2 ms.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <vector>

#include "service/ai_transport.h"
#include "service/sse_parser.h"
#include "support/fake_model.h"
#include "support/fake_model_server.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace qiwu::test;

namespace {

// The fake provider on a thread of its own, as a real server is another
// process: encryption and writing do not share the client's event loop.
class ServerThread {
public:
    ServerThread() {
        const TestPki* pki = testPki();
        if (!pki || !trustTestCa()) return;
        m_server = new FakeModelServer(pki->serverCert, pki->serverKey);
        m_server->moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(m_server, [this] { m_listening = m_server->listen(); }, Qt::BlockingQueuedConnection);
    }
    ~ServerThread() {
        if (m_server) QMetaObject::invokeMethod(m_server, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    bool ok() const { return m_listening; }
    QString url() const { return m_server->baseUrl(); }

private:
    QThread m_thread;
    FakeModelServer* m_server = nullptr;
    bool m_listening = false;
};

ServerThread* g_server = nullptr;

AiModelConfig benchConfig(const QString& base) {
    return AiModelConfig(QStringLiteral("custom"), base, QStringLiteral("bench"), std::nullopt,
                         AiReasoningEffort::unspecified)
        .validated();
}

// The content text of one chat-completions chunk, read with nlohmann/json
// and with Qt's JSON reader (about twice as fast for events this small).
qsizetype deltaLength(const QByteArray& data) {
    const OrderedJson event = json_util::parseOrDiscard(data);
    const OrderedJson& choices = json_util::valueAt(event, "choices");
    if (!choices.is_array() || choices.empty()) return 0;
    const OrderedJson& content = json_util::valueAt(json_util::valueAt(choices[0], "delta"), "content");
    return content.is_string() ? qsizetype(content.get_ref<const std::string&>().size()) : 0;
}

qsizetype deltaLengthQt(const QByteArray& data) {
    const QJsonObject event = QJsonDocument::fromJson(data).object();
    const QJsonArray choices = event.value(QLatin1String("choices")).toArray();
    if (choices.isEmpty()) return 0;
    return choices.first().toObject().value(QLatin1String("delta")).toObject().value(QLatin1String("content")).toString().size();
}

// Streams one answer and feeds every piece to `onEvent` through the parser.
// Returns the bytes of event text received, or -1 when the stream failed.
template <typename OnEvent>
qint64 streamOnce(const QString& path, OnEvent onEvent) {
    const QString base = g_server->url() + path;
    AiTransport transport(AiHttpClient::create(), benchConfig(base), std::chrono::seconds(60));
    AiHttpRequest request;
    request.method = "POST";
    request.url = QUrl(base + QStringLiteral("/chat/completions"));
    request.headers = {{"Authorization", "Bearer bench"}, {"Content-Type", "application/json"}};
    request.body = R"({"model":"bench","stream":true})";
    qint64 bytes = 0;
    bool failed = false;
    SseParser parser(onEvent);
    QEventLoop loop;
    std::shared_ptr<AiHttpResponse> response;
    transport.send(request).then(&loop, [&](QFuture<std::shared_ptr<AiHttpResponse>> f) {
        try {
            response = f.result();
        } catch (...) {
            failed = true;
            loop.quit();
            return;
        }
        auto drain = [&] {
            const QByteArray piece = response->read();
            bytes += piece.size();
            parser.feed(piece);
        };
        QObject::connect(response.get(), &AiHttpResponse::readyRead, &loop, drain);
        QObject::connect(response.get(), &AiHttpResponse::finished, &loop, [&, drain] {
            drain();
            failed = bool(response->error());
            loop.quit();
        });
        drain();
        if (response->isFinished()) {
            failed = bool(response->error());
            loop.quit();
        }
    });
    loop.exec();
    return failed ? -1 : bytes;
}

void BM_SseOverTls(benchmark::State& state) {
    if (!g_server || !g_server->ok()) return state.SkipWithError("fake provider not available");
    const int json = int(state.range(0));
    const QString path = QStringLiteral("/bench/20000/30");  // 20000 events of about 190 bytes
    qint64 total = 0;
    qint64 deltas = 0;
    for (auto _ : state) {
        const qint64 bytes = streamOnce(path, [&](const QByteArray& data) {
            if (json == 0 || data == "[DONE]") return;
            deltas += (json == 1 ? deltaLength(data) : deltaLengthQt(data)) > 0;
        });
        if (bytes < 0) return state.SkipWithError("stream failed");
        total += bytes;
    }
    state.SetBytesProcessed(total);
    if (json) state.counters["deltas"] = benchmark::Counter(double(deltas), benchmark::Counter::kIsRate);
}
// json: 0 framing only, 1 each event read with nlohmann/json, 2 with Qt's reader.
BENCHMARK(BM_SseOverTls)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"json"})->Unit(benchmark::kMillisecond)->UseRealTime();

// One delta every 2 ms; the time from the server's stamp to the parser's
// callback, over 500 deltas.
void BM_DeltaLatency(benchmark::State& state) {
    if (!g_server || !g_server->ok()) return state.SkipWithError("fake provider not available");
    std::vector<double> micros;
    for (auto _ : state) {
        const qint64 bytes = streamOnce(QStringLiteral("/pace/500/2"), [&](const QByteArray& data) {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            const OrderedJson event = json_util::parseOrDiscard(data);
            const OrderedJson& stamp = json_util::valueAt(event, "t");
            if (!stamp.is_number_integer()) return;
            const qint64 ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() - stamp.get<qint64>();
            micros.push_back(double(ns) / 1000.0);
        });
        if (bytes < 0) return state.SkipWithError("stream failed");
    }
    if (micros.empty()) return state.SkipWithError("no deltas");
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) { return micros[std::min(micros.size() - 1, size_t(q * double(micros.size())))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.back();
}
BENCHMARK(BM_DeltaLatency)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parser alone over an answer held in memory, cut into 16 KiB pieces;
// json as above.
void BM_SseParserInMemory(benchmark::State& state) {
    QByteArray stream;
    const QByteArray event =
        R"(data: {"id":"chatcmpl-bench","object":"chat.completion.chunk","created":1700000000,"model":"bench",)"
        R"("choices":[{"index":0,"delta":{"content":"卦卦卦卦卦卦卦卦卦卦"},"finish_reason":null}]})"
        "\n\n";
    while (stream.size() < (4 << 20)) stream += event;
    const int json = int(state.range(0));
    qint64 events = 0;
    for (auto _ : state) {
        SseParser parser([&](const QByteArray& data) {
            events += json == 2 ? deltaLengthQt(data) > 0 : json == 1 ? deltaLength(data) > 0 : !data.isEmpty();
        });
        for (qsizetype at = 0; at < stream.size(); at += 16384) parser.feed(QByteArrayView(stream).sliced(at, std::min<qsizetype>(16384, stream.size() - at)));
    }
    benchmark::DoNotOptimize(events);
    state.SetBytesProcessed(qint64(state.iterations()) * stream.size());
}
BENCHMARK(BM_SseParserInMemory)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"json"})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ServerThread server;
    g_server = &server;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_server = nullptr;
    return 0;
}
