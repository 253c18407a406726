/*
 * Passes requests from tools to the most recently attached screen handler and returns its future.
 * Handlers form a stack: detaching the newest makes the one before it answer again. Without a
 * handler, the kind decides between a ready "skipped" answer and a failed future, so a tool always
 * gets a future back.
 */
#include "agent/presentation_coordinator.h"

#include <QSet>

#include "service/ai_chart.h"
#include "service/ai_request_exception.h"
#include "utils/json_util.h"

namespace qiwu {

using namespace Qt::Literals::StringLiterals;

AiChart presentedChart(const OrderedJson& payload) {
    const OrderedJson& chart = json_util::valueAt(payload, "chartData");
    return AiChart(chart.is_string() ? json_util::toQt(chart.get<std::string>()) : QString());
}

namespace {

// Only these kinds may be skipped. A new kind left out of the set fails when no handler is
// attached.
bool isPageKind(const QString& kind) {
    static const QSet<QString> kPages{QString::fromLatin1(presentation_kind::kFeature),
                                      QString::fromLatin1(presentation_kind::kChart),
                                      QString::fromLatin1(presentation_kind::kCase),
                                      QString::fromLatin1(presentation_kind::kBook)};
    return kPages.contains(kind);
}

}  // namespace

PresentationCoordinator::Attachment PresentationCoordinator::attach(Handler handler) {
    // Numbers are never reused, so a late or repeated detach cannot remove a handler attached
    // afterwards.
    const Attachment attachment = m_next++;
    m_handlers.append({attachment, std::move(handler)});
    return attachment;
}

void PresentationCoordinator::detach(Attachment attachment) {
    for (qsizetype i = 0; i < m_handlers.size(); ++i) {
        if (m_handlers[i].first == attachment) {
            m_handlers.removeAt(i);
            return;
        }
    }
}

OrderedJson PresentationCoordinator::pageClosedAnswer() {
    OrderedJson answer = OrderedJson::object();
    answer["opened"] = false;
    answer["skipped"] = true;
    answer["reason"] = "page_closed";
    answer["message"] = json_util::toStd(u"用户已离开聊天页面，本次未打开页面。继续完成分析，不要重复尝试打开页面。"_s);
    return answer;
}

QFuture<OrderedJson> PresentationCoordinator::present(const QString& kind, const OrderedJson& payload) const {
    if (!m_handlers.isEmpty()) {
        // A copy: the handler may detach itself (its page closes) while it answers.
        const Handler handler = m_handlers.last().second;
        // A handler may throw before it has a future to return; the catch turns that into a failed
        // future, so callers meet one form of failure.
        try {
            return handler(kind, payload);
        } catch (...) {
            return QtFuture::makeExceptionalFuture<OrderedJson>(std::current_exception());
        }
    }
    if (isPageKind(kind)) return QtFuture::makeReadyFuture(pageClosedAnswer());
    return QtFuture::makeExceptionalFuture<OrderedJson>(
        std::make_exception_ptr(AiRequestException(u"请回到 AI 对话页面后继续此操作。"_s)));
}

}  // namespace qiwu
