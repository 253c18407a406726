/*
 * Sends model requests to one configured origin and turns each reply into either a streaming
 * response or a single request error. A send first checks the address and adapts a chat-completion
 * body, then a short-lived object waits for the headers. A 2xx status hands the reply over to a
 * response object that buffers its pieces; any other status becomes an error sentence. The
 * transport, its sends and its responses share one state holding the timeout, the running replies,
 * the last recorded error and the token counts, so a response can outlive the transport.
 */
#include "service/ai_transport.h"

#include <QPromise>
#include <cstring>

#include "service/ai_request_exception.h"
#include "service/ai_transport_internal.h"
#include "service/sse_parser.h"
#include "utils/js_pattern.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

using namespace ai_transport_detail;

namespace ai_transport_detail {

// Lines are cut as the event-stream parser cuts them.
void AnthropicUsageReader::feed(QByteArrayView piece) {
    // A piece may end in the middle of a line, so `m_line` and `m_overflow` carry over from one
    // call to the next.
    splitEventStreamLines(
        piece, m_skipLf,
        [this](QByteArrayView text) {
            if (m_overflow) return;
            // One line holds at most `kMaxLine` bytes. A piece that would pass this drops the
            // whole line, and the rest of it is skipped until its line end resets the flag, so
            // memory stays bounded and no half line is parsed.
            if (text.size() <= kMaxLine - m_line.size()) {
                m_line.append(text);
            } else {
                m_line.clear();
                m_overflow = true;
            }
        },
        [this] {
            if (!m_overflow) readLine();
            m_line.clear();
            m_overflow = false;
        });
}

// Reads a last line that came without a line break; it would otherwise stay in the buffer
// uncounted.
void AnthropicUsageReader::finish() {
    if (!m_overflow) readLine();
    m_line.clear();
    m_overflow = false;
}

void AnthropicUsageReader::readLine() {
    if (!m_line.startsWith("data:")) return;
    // Cuts off the five bytes of "data:". A space after the colon may stay, as JSON allows leading
    // white space.
    const QByteArrayView rest = QByteArrayView(m_line).sliced(5);
    OrderedJson event = json_util::parseOrDiscard(rest.toByteArray());
    // Malformed UTF-8 is read with replacement characters, as a decoder that
    // allows it would, rather than losing the line.
    if (event.is_discarded() && !rest.isValidUtf8())
        event = json_util::parseOrDiscard(QString::fromUtf8(rest).toUtf8());
    if (!event.is_object()) return;
    const OrderedJson& type = json_util::valueAt(event, "type");
    const OrderedJson* usage = nullptr;
    if (type == "message_start")
        usage = &json_util::valueAt(json_util::valueAt(event, "message"), "usage");
    else if (type == "message_delta")
        usage = &json_util::valueAt(event, "usage");
    if (!usage || !usage->is_object()) return;
    // A later count replaces the earlier one for its key and is not added to it: 10 at the start
    // and 12 in a delta leave 12. A key that is absent, negative or not an integer keeps what was
    // known before.
    for (const char* key : {"input_tokens", "cache_creation_input_tokens", "cache_read_input_tokens"}) {
        const OrderedJson& v = json_util::valueAt(*usage, key);
        if (v.is_number_unsigned()) {
            // An unsigned value beyond the signed 64-bit range is ignored, as the conversion would
            // not keep it.
            if (v.get<quint64>() <= quint64(std::numeric_limits<qint64>::max())) m_usage[key] = v.get<qint64>();
        } else if (v.is_number_integer() && v.get<qint64>() >= 0) {
            m_usage[key] = v.get<qint64>();
        }
    }
}

// Rewrites the body for the provider's dialect and returns it as compact JSON. The rules build on
// each other only through the one parsed object; a body that is not a JSON object throws, which
// `send` turns into a failed future.
QByteArray adjustChatCompletionBody(const QByteArray& body, const QString& providerId) {
    OrderedJson json = json_util::parseOrDiscard(body);
    if (!json.is_object()) throw AiHttpError(AiHttpError::Kind::unreadableBody);
    if (providerId != u"openai") {
        // The older name: most compatible services ignore the newer one and
        // would answer with their own, much smaller default.
        if (const auto it = json.find("max_completion_tokens"); it != json.end()) {
            // The value is moved out before the erase, which ends the iterator. A "max_tokens"
            // already in the body is overwritten.
            OrderedJson value = std::move(*it);
            json.erase(it);
            json["max_tokens"] = std::move(value);
        }
        // Several services accept content only as text, not as a part list.
        if (auto messages = json.find("messages"); messages != json.end() && messages->is_array()) {
            for (OrderedJson& message : *messages) {
                if (!message.is_object()) continue;
                const auto content = message.find("content");
                if (content == message.end() || !content->is_array()) continue;
                // The texts are joined with nothing between them: parts "a" and "b" become "ab",
                // and an empty list becomes an empty string. One part of another type, such as an
                // image, leaves the whole list as it was.
                std::string joined;
                bool allText = true;
                for (const OrderedJson& part : *content) {
                    const OrderedJson& text = json_util::valueAt(part, "text");
                    if (json_util::valueAt(part, "type") != "text" || !text.is_string()) {
                        allText = false;
                        break;
                    }
                    joined += text.get_ref<const std::string&>();
                }
                if (allText) *content = joined;
            }
        }
    }
    if (providerId == u"minimax") json["reasoning_split"] = true;
    if (providerId == u"deepseek") {
        const OrderedJson& tools = json_util::valueAt(json, "tools");
        auto messages = json.find("messages");
        // DeepSeek's thinking mode refuses a tool-call turn sent back without
        // its reasoning field.
        if (tools.is_array() && !tools.empty() && messages != json.end() && messages->is_array()) {
            for (OrderedJson& message : *messages) {
                if (!message.is_object() || json_util::valueAt(message, "role") != "assistant") continue;
                const OrderedJson& calls = json_util::valueAt(message, "tool_calls");
                // Only an absent key is filled in; reasoning text that the message already carries
                // goes back unchanged.
                if (calls.is_array() && !calls.empty() && !message.contains("reasoning_content"))
                    message["reasoning_content"] = "";
            }
        }
    }
    return QByteArray::fromStdString(json_util::compactDump(json));
}

// Chooses the error for a status outside 2xx. `bodyHead` must be in lower case, as the Latin
// patterns are written that way and `conclude` lowers the text first.
std::exception_ptr statusError(int status, const QString& bodyHead) {
    // "." crosses line breaks in the image pattern and stops at them in the
    // context pattern, as the services' messages wrap either way.
    static const JsPattern image(
        u"(image|vision|multimodal).{0,100}(not support|unsupported|not allowed)|"
        u"(not support|unsupported).{0,100}(image|vision|multimodal)",
        u"s");
    static const JsPattern context(
        u"context_length_exceeded|context[_ ]window[_ ]exceeded|maximum context length|prompt is too long|"
        u"prompt too long|input is too long|input token count.*exceeds|exceed.*context (window|length)|"
        u"上下文.{0,12}(超出|超过)|输入.{0,12}(超出|超过).{0,12}(长度|限制)");
    // Only these three statuses have their body examined, which is why `onMetaData` collects a
    // body for them alone.
    if (status == 400 || status == 413 || status == 422) {
        // The image test comes first, so a 413 whose text speaks of unsupported images asks for
        // another model and not for a shorter conversation.
        if (image.test(bodyHead))
            return std::make_exception_ptr(
                AiRequestException(u"当前模型不支持图片，请在 AI 设置中切换支持识图的模型后重试。"_s));
        // A 413 counts as a context limit whatever its body says, so it never reaches the status
        // sentences below. A 400 or 422 needs a matching text.
        if (status == 413 || context.test(bodyHead))
            return std::make_exception_ptr(AiContextLimitException::contextExceeded());
    }
    QString message;
    if (status == 401 || status == 403)
        message = u"API Key 无效或没有模型权限，请检查配置。"_s;
    else if (status == 402)
        message = u"模型账户余额不足，请充值后重试。"_s;
    else if (status == 429)
        message = u"请求过于频繁或额度不足，请稍后重试。"_s;
    else if (status == 400 || status == 404 || status == 422)
        message = u"接口或模型不接受此请求，请检查配置。"_s;
    else if (status >= 300 && status <= 399)
        message = u"接口发生重定向，请填写最终的 HTTPS 接口地址。"_s;
    else
        message = u"模型服务暂时不可用，请稍后重试。"_s;
    return std::make_exception_ptr(AiRequestException(message));
}

}  // namespace ai_transport_detail

namespace {

// In bytes, for the start of an error body that is kept for matching.
constexpr qsizetype kErrorBodyLimit = 16384;

int defaultPort(const QString& scheme) {
    if (scheme == u"https") return 443;
    if (scheme == u"http") return 80;
    return -1;
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() &&
           a.port(defaultPort(a.scheme())) == b.port(defaultPort(b.scheme()));
}

std::exception_ptr timeoutError() { return std::make_exception_ptr(AiTransientRequestException::connectionTimeout()); }

// A missing reply is treated like a cancelled one, so callers pass nullptr when the reply is gone
// or was never made.
std::exception_ptr replyError(const QNetworkReply* reply) {
    const QNetworkReply::NetworkError code = reply ? reply->error() : QNetworkReply::OperationCanceledError;
    if (code == QNetworkReply::OperationCanceledError)
        return std::make_exception_ptr(AiHttpError(AiHttpError::Kind::aborted));
    return std::make_exception_ptr(AiHttpError(AiHttpError::Kind::network, code));
}

}  // namespace

// One send from its start until the response headers are in: resolves with
// the response, or reads the start of an error body and fails with the
// status's request error. Deletes itself when done.
class AiTransportSend : public QObject {
public:
    // The timer covers the wait for the headers first; `onMetaData` stops it or restarts it for an
    // error body.
    AiTransportSend(QNetworkReply* reply, std::shared_ptr<TransportState> state)
        : m_reply(reply), m_state(std::move(state)) {
        m_promise.start();
        m_timer.setSingleShot(true);
        m_timer.setInterval(m_state->timeout);
        connect(&m_timer, &QTimer::timeout, this, &AiTransportSend::onTimeout);
        connect(reply, &QNetworkReply::metaDataChanged, this, &AiTransportSend::onMetaData);
        connect(reply, &QNetworkReply::readyRead, this, &AiTransportSend::onReadyRead);
        connect(reply, &QNetworkReply::finished, this, &AiTransportSend::onFinished);
        // A reply destroyed under us (its network manager went away) is an
        // abort, not a hang.
        connect(reply, &QObject::destroyed, this, [this] {
            if (m_phase != Phase::done) fail(replyError(nullptr), false);
        });
        m_timer.start();
    }

    QFuture<std::shared_ptr<AiHttpResponse>> future() { return m_promise.future(); }

private:
    // Moves forward only: from `headers` straight to `done`, or through `errorBody` for the
    // statuses whose text matters. `done` means the promise is settled or about to be, and later
    // signals are ignored.
    enum class Phase { headers, errorBody, done };

    void onMetaData() {
        if (m_phase != Phase::headers || !m_reply) return;
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // No status yet: the phase stays `headers`, and a later signal or the end of the reply
        // decides.
        if (!status.isValid()) return;
        m_status = status.toInt();
        if (m_status >= 200 && m_status <= 299) {
            m_phase = Phase::done;
            m_timer.stop();
            QNetworkReply* reply = m_reply;
            // Cut before the response is built, so from here on only the response reacts to the
            // reply; its destructor also takes over releasing and deleting it.
            disconnect(reply, nullptr, this, nullptr);
            std::shared_ptr<AiHttpResponse> response(new AiHttpResponse(reply, m_state));
            m_promise.addResult(std::move(response));
            m_promise.finish();
            deleteLater();
        } else if (m_status == 400 || m_status == 413 || m_status == 422) {
            m_phase = Phase::errorBody;
            m_timer.start();  // the body has the same idle limit
            // Body bytes may have come in together with the headers, and no further signal is
            // certain for them.
            onReadyRead();
        } else {
            // Any other failure is decided by its status alone; its body is
            // dropped unread.
            conclude();
        }
    }

    void onReadyRead() {
        if (m_phase != Phase::errorBody || !m_reply || !m_reply->isOpen()) return;
        // Reads no more than what is left of the limit: with 16000 bytes held, at most 384 more.
        const QByteArray piece = m_reply->read(kErrorBodyLimit - m_errorBody.size());
        if (piece.isEmpty()) return;
        m_errorBody += piece;
        // Each piece restarts the timer, so the limit is on silence and not on the total time.
        m_timer.start();
        if (m_errorBody.size() >= kErrorBodyLimit) conclude();
    }

    void onFinished() {
        // This call may move the phase to `errorBody` or `done`, so the phase is tested afresh
        // below. An error body cut short by a network failure is still judged by its status and
        // the text received.
        if (m_phase == Phase::headers) onMetaData();  // headers and end in one go
        if (m_phase == Phase::errorBody) {
            if (m_reply && m_reply->isOpen()) m_errorBody += m_reply->read(kErrorBodyLimit - m_errorBody.size());
            conclude();
        } else if (m_phase == Phase::headers) {
            fail(replyError(m_reply), false);
        }
    }

    void onTimeout() {
        if (m_phase == Phase::done) return;
        fail(timeoutError(), true);
    }

    void conclude() {
        fail(statusError(m_status, QString::fromUtf8(m_errorBody).toLower()), true);
    }

    // Settles the send once; the phase is set first, so a second call does nothing. `recorded`
    // says whether the error also goes into the shared state: time-outs and status errors do,
    // network failures and aborts do not.
    void fail(std::exception_ptr error, bool recorded) {
        if (m_phase == Phase::done) return;
        m_phase = Phase::done;
        m_timer.stop();
        if (recorded) m_state->record(error);
        // The reply is dropped before anyone hears of the failure: a caller
        // that closes the transport or client in response must not abort it
        // from inside its own signals (it would report its error twice).
        // Deleting it aborts it once this turn of the event loop is over.
        if (m_reply) {
            disconnect(m_reply, nullptr, this, nullptr);
            m_state->release(m_reply);
            m_reply->deleteLater();
        }
        m_promise.setException(error);
        m_promise.finish();
        // Deferred, as this runs inside slots of this very object.
        deleteLater();
    }

    QPointer<QNetworkReply> m_reply;
    std::shared_ptr<TransportState> m_state;
    QPromise<std::shared_ptr<AiHttpResponse>> m_promise;
    QTimer m_timer;
    Phase m_phase = Phase::headers;
    int m_status = 0;
    QByteArray m_errorBody;
};

// Status, reason, headers and address are copied at once, so they can still be read after the
// reply has been dropped.
AiHttpResponse::AiHttpResponse(QNetworkReply* reply, std::shared_ptr<TransportState> state)
    : m_reply(reply), m_state(std::move(state)) {
    m_status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    m_reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    m_headers = reply->rawHeaderPairs();
    m_url = reply->url();
    // The counts go into the shared state and not into this response, so `contextUsage` can give
    // them after the response is gone.
    if (m_state->readsAnthropicUsage) m_usage = std::make_unique<AnthropicUsageReader>(m_state->usage);
    m_idle.setSingleShot(true);
    m_idle.setInterval(m_state->timeout);
    connect(&m_idle, &QTimer::timeout, this, [this] {
        const std::exception_ptr timeout = timeoutError();
        m_state->record(timeout);
        fail(timeout);
    });
    connect(reply, &QNetworkReply::readyRead, this, &AiHttpResponse::takePiece);
    connect(reply, &QNetworkReply::finished, this, [this] {
        if (m_finished) return;
        // Fetches the last bytes before the end is announced; after `m_finished` is set nothing
        // more is read.
        takePiece();
        if (m_reply && m_reply->error() == QNetworkReply::NoError)
            end();
        else
            fail(replyError(m_reply));
    });
    connect(reply, &QObject::destroyed, this, [this] {
        if (!m_finished) fail(replyError(nullptr));
    });
    m_idle.start();
    // Takes the bytes that came before the connections above were made. No reader can be connected
    // yet, so they wait in `m_buffer` for the first `read`.
    takePiece();
    if (reply->isFinished()) {
        // Finished before we listened: decide now, on the next turn of the
        // event loop, so a reader that connects right after still hears it.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_finished) return;
                if (m_reply && m_reply->error() == QNetworkReply::NoError)
                    end();
                else
                    fail(replyError(m_reply));
            },
            Qt::QueuedConnection);
    }
}

AiHttpResponse::~AiHttpResponse() {
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_state->release(m_reply);
        m_reply->deleteLater();  // aborts it if it still runs
    }
}

// Hands out each byte once and leaves the buffer empty; it also works after the end or a failure,
// for bytes not yet fetched.
QByteArray AiHttpResponse::read() { return std::exchange(m_buffer, QByteArray()); }

void AiHttpResponse::takePiece() {
    if (m_finished || !m_reply || !m_reply->isOpen()) return;
    QByteArray piece = m_reply->readAll();
    if (piece.isEmpty()) return;
    // Only real data restarts the idle limit.
    m_idle.start();
    // The counts are read from the raw piece before the reader is told of it, whether or not the
    // reader ever fetches the bytes.
    if (m_usage) m_usage->feed(piece);
    if (m_buffer.isEmpty())
        m_buffer = std::move(piece);
    else
        m_buffer += piece;
    emit readyRead();
}

void AiHttpResponse::end() {
    if (m_finished) return;
    // Before `finished` is emitted, so a listener that asks for the usage then gets the last
    // line's counts too.
    if (m_usage) m_usage->finish();
    m_finished = true;
    if (m_reply) m_state->release(m_reply);
    m_idle.stop();
    emit finished();
}

void AiHttpResponse::fail(std::exception_ptr error) {
    if (m_finished) return;
    m_finished = true;
    // The error is stored before the signal, since `finished` is emitted for good and bad ends
    // alike and listeners tell them apart by `error`.
    m_error = error;
    m_idle.stop();
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_state->release(m_reply);
        m_reply->deleteLater();
    }
    emit finished();
}

// Gathers the body from the bytes already buffered and every later piece, and resolves once at the
// end. After a failure the future carries the error and the bytes gathered so far are dropped.
QFuture<QByteArray> readWholeBody(const std::shared_ptr<AiHttpResponse>& response) {
    auto promise = std::make_shared<QPromise<QByteArray>>();
    promise->start();
    QFuture<QByteArray> future = promise->future();
    auto body = std::make_shared<QByteArray>(response->read());
    auto settle = [promise, body](AiHttpResponse& r) {
        *body += r.read();
        if (r.error()) {
            promise->setException(r.error());
        } else {
            promise->addResult(std::move(*body));
        }
        promise->finish();
    };
    // A response that has already ended emits no further signal, so waiting for one would leave
    // the future open for ever.
    if (response->isFinished()) {
        settle(*response);
        return future;
    }
    AiHttpResponse* raw = response.get();
    QObject::connect(raw, &AiHttpResponse::readyRead, raw, [raw, body] { *body += raw->read(); });
    // The connection keeps the response alive until its body has ended.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(raw, &AiHttpResponse::finished, raw, [response, settle, connection]() mutable {
        // Settled first and disconnected after: the disconnect drops the connection's hold on the
        // response, which would otherwise keep itself alive through its own connection.
        settle(*response);
        QObject::disconnect(*connection);
    });
    return future;
}

AiTransport::AiTransport(std::shared_ptr<AiHttpClient> client, AiModelConfig config, std::chrono::milliseconds timeout)
    : m_client(std::move(client)), m_config(std::move(config)), m_state(std::make_shared<TransportState>()) {
    m_state->timeout = timeout;
    m_state->client = m_client;
    m_state->readsAnthropicUsage = m_config.preset().protocol == AiProtocol::anthropic;
}

AiTransport::~AiTransport() = default;

// Starts a request and resolves when its headers are in. The refusals made here come back as
// failed futures too, so a caller handles errors in one place.
QFuture<std::shared_ptr<AiHttpResponse>> AiTransport::send(AiHttpRequest request) {
    using Result = std::shared_ptr<AiHttpResponse>;
    if (m_state->closed) return QtFuture::makeExceptionalFuture<Result>(replyError(nullptr));
    // Checked before the client is asked for anything, so a request for another scheme, host or
    // port never leaves.
    if (!sameOrigin(request.url, QUrl(m_config.baseUrl())))
        return QtFuture::makeExceptionalFuture<Result>(
            std::make_exception_ptr(AiRequestException(u"请求地址与所选接口不一致。"_s)));
    if (request.method == "POST" && request.url.path().endsWith(u"/chat/completions") &&
        m_config.preset().protocol == AiProtocol::openai) {
        try {
            request.body = adjustChatCompletionBody(request.body, m_config.providerId());
        } catch (...) {
            return QtFuture::makeExceptionalFuture<Result>(std::current_exception());
        }
    }
    QNetworkReply* reply = m_client->start(request);
    if (!reply) return QtFuture::makeExceptionalFuture<Result>(replyError(nullptr));
    // Clears the entries whose reply has since been deleted, so the list does not grow with every
    // send.
    m_state->replies.removeAll(nullptr);
    m_state->replies.append(reply);
    // Has no owner and deletes itself once settled. The deletion waits for the event loop, so
    // taking the future right here is in time.
    auto* pending = new AiTransportSend(reply, m_state);
    return pending->future();
}

void AiTransport::close() {
    if (!m_state->closed) {
        m_state->closed = true;
        // The flag is set and the list emptied before the first abort, because `abort` emits
        // signals at once: handlers then find the transport closed, and their `release` calls do
        // not change the list being walked.
        const QList<QPointer<QNetworkReply>> replies = std::exchange(m_state->replies, {});
        for (const QPointer<QNetworkReply>& reply : replies)
            if (reply && reply->isRunning()) reply->abort();
    }
    m_client->close();
}

bool AiTransport::isClosed() const { return m_state->closed; }

std::exception_ptr AiTransport::lastError() const { return m_state->lastError; }

// Sums the input counts: 100 plain, 20 written to the cache and 300 read from it give 420. Without
// a plain count the result is an empty object, even when cache counts are known. The counts are
// those last seen by any response of this transport.
OrderedJson AiTransport::contextUsage() const {
    const auto& usage = m_state->usage;
    const auto input = usage.find("input_tokens");
    if (input == usage.end()) return OrderedJson::object();
    qint64 total = input->second;
    for (const char* key : {"cache_creation_input_tokens", "cache_read_input_tokens"})
        if (const auto it = usage.find(key); it != usage.end()) total += it->second;
    OrderedJson result = OrderedJson::object();
    result["inputTokens"] = total;
    result["inputTokensComplete"] = true;
    return result;
}

}  // namespace qiwu
