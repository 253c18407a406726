/*
 * Builds the request errors, with the fixed sentences kept in one place behind named constructors
 * that return the error for the caller to throw or store.
 */
#include "service/ai_request_exception.h"

#include <utility>

namespace qiwu {

using namespace Qt::Literals::StringLiterals;

// The UTF-8 copy is made from the member, as the parameter has been moved from by then; this
// relies on `m_message` being declared before `m_utf8`.
AiRequestException::AiRequestException(QString message)
    : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

AiTransientRequestException AiTransientRequestException::connectionTimeout() {
    return AiTransientRequestException(u"连接超时，请稍后重试。"_s);
}

AiTransientRequestException AiTransientRequestException::incompleteReply() {
    return AiTransientRequestException(u"回复未完整生成，请重试。"_s);
}

AiTransientRequestException AiTransientRequestException::serviceUnavailable() {
    return AiTransientRequestException(u"模型服务暂时不可用，请稍后重试。"_s);
}

AiContextLimitException AiContextLimitException::contextExceeded() {
    return AiContextLimitException(u"会话内容超过模型容量，请新建会话或分段发送。已完成的操作仍保留。"_s);
}

}  // namespace qiwu
