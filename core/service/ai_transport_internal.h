// Pieces of the guarded transport that its tests and benches reach directly:
// the state a transport shares with its sends and responses, the Anthropic
// usage reader, the chat-completions body adjustments and the mapping of
// failed answers to request errors.
//
// Thread: UI thread, like the transport.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <chrono>

#include "service/ai_http_client.h"
#include <exception>
#include <map>
#include <memory>
#include <string>

namespace qiwu::ai_transport_detail {

// What a transport shares with every send and response it started.
struct TransportState {
    std::chrono::milliseconds timeout{0};
    bool readsAnthropicUsage = false;
    bool closed = false;
    std::exception_ptr lastError;
    // "input_tokens", "cache_creation_input_tokens", "cache_read_input_tokens".
    std::map<std::string, qint64> usage;
    // Aborted by `close`.
    QList<QPointer<QNetworkReply>> replies;
    // Kept while any send or response lives, so dropping the transport does
    // not abort them.
    std::shared_ptr<AiHttpClient> client;

    void record(std::exception_ptr error) { lastError = error; }
    // A reply that is done with or dropped is aborted by nobody any more:
    // aborting it while its own signals run makes it report twice.
    void release(QNetworkReply* reply) {
        replies.removeAll(reply);
        if (client) client->release(reply);
    }
};

// Reads the token usage of an Anthropic event stream as its bytes pass: the
// "usage" of "message_start" (under "message") and of "message_delta". Lines
// end with LF, CR LF or CR, as in the event-stream parser. A line is at most
// 65536 bytes; a longer one is skipped, not buffered.
class AnthropicUsageReader {
public:
    explicit AnthropicUsageReader(std::map<std::string, qint64>& usage) : m_usage(usage) {}
    void feed(QByteArrayView piece);
    // The body ended normally: reads the last line even without a line feed.
    void finish();

    static constexpr qsizetype kMaxLine = 65536;

private:
    void readLine();

    std::map<std::string, qint64>& m_usage;
    QByteArray m_line;
    bool m_overflow = false;
    bool m_skipLf = false;  // the last piece ended in CR: a leading LF belongs to that line end
};

// The chat-completions body as `providerId` accepts it: "max_tokens" for
// "max_completion_tokens" and plain text for all-text content lists (every
// provider but "openai"), "reasoning_split" for "minimax", an empty
// "reasoning_content" on assistant tool-call messages for "deepseek" when
// tools are offered. Throws AiHttpError unreadableBody for a body that is
// not a JSON object.
QByteArray adjustChatCompletionBody(const QByteArray& body, const QString& providerId);

// The request error for a failed answer: `bodyHead` is the lower-cased
// start of the body for 400, 413 and 422, ignored otherwise.
std::exception_ptr statusError(int status, const QString& bodyHead);

}  // namespace qiwu::ai_transport_detail
