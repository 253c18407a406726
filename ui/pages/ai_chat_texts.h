// What the chat page says about its messages and artifacts, and the texts of
// its dialogs: pure functions over the stored values, so the page and its
// tests read them from one place.
//
// Thread: any (pure functions).
#pragma once

#include <QString>
#include <optional>

#include "utils/json_types.h"

namespace qiwu {
class AiCaseContext;
}  // namespace qiwu

namespace qiwu::ui::ai_chat_texts {

// The model line above an assistant answer: the provider's name (the
// provider id when no built-in provider has it, the "deepseek" provider
// without one), then " · " and the model when there is one.
QString modelLabel(const std::optional<QString>& provider, const std::optional<QString>& model);

// The line of a case-change artifact from its receipt.
QString mutationLine(const OrderedJson& receipt);

// The searched-pages line of a book-excerpt artifact; none without
// "searchedThrough".
std::optional<QString> searchedPagesLine(const OrderedJson& artifact);

// The identity of one book excerpt within a message: bookId:digest:page:text.
QString bookSourceIdentity(const OrderedJson& source);

// The label of a book button: title · 第 page 页.
QString bookButtonLabel(const OrderedJson& artifact);

// The line naming the case a conversation is bound to: the subject (bazi
// name, liuyao question) of its chart, else the chart's tradition title;
// empty for a chart that does not read.
QString caseLabel(const AiCaseContext& context);

// The clearing confirmation for a scope ("liuyao", "bazi" or "all").
struct Dialog {
    QString title;
    QString text;
};
Dialog clearCasesDialog(const QString& scope, const OrderedJson& total, const OrderedJson& counts);
// "确定删除“label”？"
QString deleteQuestion(const QString& label);

// "MM-dd HH:mm" of a time in microseconds since the epoch, in local time.
QString historyTime(qint64 micros);

// A JSON value as the text the chat shows of it (numbers without a
// fraction, texts as they are, nothing for null).
QString valueText(const OrderedJson& value);

}  // namespace qiwu::ui::ai_chat_texts
