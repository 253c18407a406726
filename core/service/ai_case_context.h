// The case a chat is bound to: the chart of a saved or unsaved bazi or
// liuyao case as the next question carries it, and the case conversation
// key, the text that finds the conversation about that case again after a
// restart. Equal keys mean the same case in the same case database and
// account; keys are compared as text.
//
// Thread: immutable values and pure functions; the UI thread (the chart
// engine runs on the caller's thread).
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "model/ai_conversation.h"
#include "service/case_store.h"

namespace qiwu {

class AiChart;

class AiCaseContext {
public:
    AiCaseContext(QString chartData, QString key);

    // The case's chart and key. A saved case (no `createdAt` given and a
    // stored id) gets "caseRef" {"databaseId", "type", "id"} in its chart
    // and the key [databaseId, accountScope, type, id, createdAt or null];
    // an unsaved one loses "caseId" and "caseDatabase" and gets the key
    // [databaseId, accountScope, type, creation text], the creation text
    // being `createdAt`, else the snapshot's "createdAt", else the chart's
    // recordId in decimal; a liuyao chart of an unsaved case is one of lines
    // given (its "method"), not of a saved case. `chartRecordId`: the chart's
    // record id (a new one when none), for an unsaved case its editing
    // session's, which the store links to the case its chart becomes.
    // Throws AiRequestException when the case cannot be charted.
    static AiCaseContext fromModel(const CaseModel& record, const QString& accountScope,
                                   const QString& caseDatabaseId, const QString& caseDatabaseName,
                                   const std::optional<QString>& createdAt = std::nullopt,
                                   std::optional<qint64> chartRecordId = std::nullopt);

    // The key of a stored conversation: the first user message whose agent
    // data holds a text "caseConversationKey"; none when there is none or
    // the messages do not read back.
    static std::optional<QString> keyOf(const AiConversation& conversation);
    static std::optional<QString> keyOf(const QList<AiMessage>& messages);

    const QString& chartData() const { return m_chartData; }
    const QString& key() const { return m_key; }
    // A decoded copy of the chart. Throws AiChartError for a broken text.
    AiChart chart() const;
    // The three suggested questions, by the chart's kind.
    QStringList questions() const;

    friend bool operator==(const AiCaseContext&, const AiCaseContext&) = default;

private:
    QString m_chartData;
    QString m_key;
};

}  // namespace qiwu
