// Finds the saved case behind a chart that carries a case id, so that the
// chat can open the stored case instead of the chart, and saves a chart from
// the chat as a case.
//
// Thread: UI thread. Lifetime: one instance for the whole run, held by
// aiChartCasesProvider (providers/ai_chart_cases_provider.h).
#pragma once

#include "service/case_store.h"

#include <QFuture>
#include <QString>
#include <functional>
#include <memory>

namespace qiwu {

class AiChart;

class AiChartCases {
public:
    // Gives the case database once it is open (or the opening's error).
    using DatabaseSource = std::function<QFuture<std::shared_ptr<ObjectDatabase>>()>;

    // Requires: `caseDatabase` stays callable for the life of this object.
    explicit AiChartCases(DatabaseSource caseDatabase) : m_caseDatabase(std::move(caseDatabase)) {}

    // The stored Bazi (bazi chart) or Liuyao (any other kind) with the
    // chart's "caseId", once the case database is open. Fails with
    // AiRequestException: "请切回保存此案例时使用的数据库。" when the chart's
    // "caseDatabase" is not the open database's name (also when missing),
    // "这张盘尚未保存为案例。" without "caseId", "该案例已删除，聊天中的原盘仍保留。"
    // when no such record is stored; with AiChartError for a chart text that
    // cannot be read, and with the opening's error of the case database.
    QFuture<CaseModel> load(const QString& chartJson) const;
    QFuture<CaseModel> load(const AiChart& chart) const;

    // Stores `chart` in `store` as a case named `label` (for an empty label
    // "未命名" for a bazi chart, "随机起卦" for a liuyao one, by the kind of
    // `latest`) under the operation id "chat-save:" + the recordId of
    // `latest`, the newest version of the chart; gives the chart marked as
    // that stored case (AiChart::markSaved). Saving the same again answers
    // the stored result. Throws what CaseStore::create throws, and
    // AiChartError when `latest` has no recordId.
    // `chartJson` and the answer are the chart texts the chat's messages
    // store; throws AiChartError for a text that does not read.
    static QString saveAsCase(CaseStore& store, const QString& chartJson, const QString& label,
                              const AiChart& latest);

private:
    DatabaseSource m_caseDatabase;
};

}  // namespace qiwu
