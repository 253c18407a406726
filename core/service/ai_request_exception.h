// The request errors: the failures of a model request, and of the services the
// assistant calls (chart engine, request guards, stored charts, chat images),
// each carrying the one final Simplified-Chinese sentence the user reads.
// Catchers branch on the class: a transient failure may be retried, a context
// limit asks for a smaller input; every member's message is shown unchanged.
//
// Thread: immutable values; copies may cross threads.
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace qiwu {

class AiRequestException : public std::exception {
public:
    explicit AiRequestException(QString message);

    // The final sentence, shown as it is.
    const QString& message() const noexcept { return m_message; }
    // The same sentence in UTF-8, for logs and generic catchers.
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// Ends a request, or a service call made for one, with the sentence the user reads.
[[noreturn]] inline void refuseRequest(const QString& sentence) { throw AiRequestException(sentence); }

// Worth retrying later: a time-out, an incomplete reply, a busy service.
class AiTransientRequestException : public AiRequestException {
public:
    using AiRequestException::AiRequestException;

    // "连接超时，请稍后重试。": a turn or request idle past its limit.
    static AiTransientRequestException connectionTimeout();
    // "回复未完整生成，请重试。": a turn that ended without a good finish.
    static AiTransientRequestException incompleteReply();
    // "模型服务暂时不可用，请稍后重试。": a server error or rate limit.
    static AiTransientRequestException serviceUnavailable();
};

// The conversation does not fit the model's context.
class AiContextLimitException : public AiRequestException {
public:
    using AiRequestException::AiRequestException;

    // "会话内容超过模型容量，请新建会话或分段发送。已完成的操作仍保留。"
    static AiContextLimitException contextExceeded();
};

}  // namespace qiwu
