// The guarded transport through which every request to a model provider goes:
// the model turn's requests, the Responses-API requests and the model list.
// It keeps each request on the configured provider's origin and never
// follows a redirect, adjusts chat-completion bodies to what each provider
// accepts, limits the wait for the response headers and for each piece of
// the body, can be closed from outside, turns HTTP failures into request
// errors with the user's sentence (remembering the last), and reads the
// Anthropic token usage off the stream as it passes.
//
// Thread: UI thread; responses are delivered there.
// Lifetime: one transport per model turn or model-list fetch. Responses and
// pending sends keep what they need of the transport alive, so it may be
// dropped while they run; closing it still aborts them.
#pragma once

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <exception>
#include <memory>

#include "model/ai_config.h"
#include "service/ai_http_client.h"
#include "utils/json_types.h"

namespace qiwu {

namespace ai_transport_detail {
struct TransportState;
class AnthropicUsageReader;
}  // namespace ai_transport_detail

// A successful answer (status 200 to 299) whose body is still arriving. The
// bytes are kept until read, so a reader that connects late loses nothing.
class AiHttpResponse : public QObject {
    Q_OBJECT
public:
    ~AiHttpResponse() override;

    int status() const { return m_status; }
    const QByteArray& reasonPhrase() const { return m_reason; }
    const QList<QNetworkReply::RawHeaderPair>& headers() const { return m_headers; }
    const QUrl& url() const { return m_url; }

    // Takes the body bytes that arrived and were not read yet.
    QByteArray read();
    // True once no more bytes will arrive (the body ended or failed).
    bool isFinished() const { return m_finished; }
    // Why the body ended early: the request error "连接超时，请稍后重试。"
    // when no piece came within the time limit, AiHttpError when it was
    // aborted or the network failed; null after a normal end.
    std::exception_ptr error() const { return m_error; }

signals:
    // New bytes can be read.
    void readyRead();
    // Emitted once, after the last readyRead.
    void finished();

private:
    friend class AiTransport;
    friend class AiTransportSend;
    AiHttpResponse(QNetworkReply* reply, std::shared_ptr<ai_transport_detail::TransportState> state);
    void takePiece();
    void end();
    void fail(std::exception_ptr error);

    QPointer<QNetworkReply> m_reply;
    std::shared_ptr<ai_transport_detail::TransportState> m_state;
    std::unique_ptr<ai_transport_detail::AnthropicUsageReader> m_usage;
    QTimer m_idle;
    int m_status = 0;
    QByteArray m_reason;
    QList<QNetworkReply::RawHeaderPair> m_headers;
    QUrl m_url;
    QByteArray m_buffer;
    bool m_finished = false;
    bool m_timedOut = false;
    std::exception_ptr m_error;
};

// The whole body of a response as it ends; fails with the response's error.
QFuture<QByteArray> readWholeBody(const std::shared_ptr<AiHttpResponse>& response);

class AiTransport {
public:
    // Requires: `config` is validated (its base address is the origin every
    // request is held to). `timeout` limits the wait for the headers and for
    // each body piece: 120 s in a model turn, 20 s for the model list.
    AiTransport(std::shared_ptr<AiHttpClient> client, AiModelConfig config, std::chrono::milliseconds timeout);
    AiTransport(const AiTransport&) = delete;
    AiTransport& operator=(const AiTransport&) = delete;
    ~AiTransport();

    // Sends the request and resolves with the response once its headers
    // arrive with a status from 200 to 299. Fails with:
    // - AiHttpError aborted, at once, after `close`;
    // - AiRequestException "请求地址与所选接口不一致。", at once, for a URL
    //   of another scheme, host or port than the base address;
    // - AiHttpError unreadableBody for a chat-completions body that is not a
    //   JSON object;
    // - the request error of the status (image support, context size, key,
    //   balance, rate, request, redirect, service), or "连接超时，请稍后重试。"
    //   when no headers come within the time limit; these are remembered as
    //   the last error;
    // - AiHttpError for a network failure or an abort in flight.
    QFuture<std::shared_ptr<AiHttpResponse>> send(AiHttpRequest request);

    // Aborts the request in flight and every later one, then closes the
    // inner client. Safe to call more than once.
    void close();
    bool isClosed() const;

    // The request error this transport raised last for a status, an
    // unsupported image, a context overflow or a time-out; null when none.
    std::exception_ptr lastError() const;

    // {"inputTokens": input + cache creation + cache read tokens,
    // "inputTokensComplete": true} once an Anthropic stream reported its
    // input tokens; an empty object otherwise.
    OrderedJson contextUsage() const;

    const AiModelConfig& config() const { return m_config; }

private:
    std::shared_ptr<AiHttpClient> m_client;
    AiModelConfig m_config;
    std::shared_ptr<ai_transport_detail::TransportState> m_state;
};

}  // namespace qiwu
