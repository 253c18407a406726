// Finds the saved case behind a chart that carries a case id, so that the
// chat can open the stored case instead of the chart.
//
// Thread: UI thread; it reads the case database through the state container.
// Lifetime: one instance for the whole run, held by aiChartCasesProvider.
#pragma once

#include "providers/provider_container.h"
#include "service/case_store.h"

#include <QFuture>
#include <QString>
#include <memory>

namespace qiwu {

class AiChartCases {
public:
    // `ref` is the holder's access to the container; it stays usable while
    // the container lives.
    explicit AiChartCases(Ref ref) : m_ref(std::move(ref)) {}

    // The stored Bazi (bazi chart) or Liuyao (any other kind) with the
    // chart's "caseId", once the case database is open. Fails with
    // AiRequestException: "请切回保存此案例时使用的数据库。" when the chart's
    // "caseDatabase" is not the open database's name (also when missing),
    // "这张盘尚未保存为案例。" without "caseId", "该案例已删除，聊天中的原盘仍保留。"
    // when no such record is stored; with AiChartError for a chart text that
    // cannot be read, and with the opening's error of the case database.
    QFuture<CaseModel> load(const QString& chartJson) const;

private:
    Ref m_ref;
};

// Kept alive for the whole run; never disposed automatically.
inline const Provider<std::shared_ptr<AiChartCases>> aiChartCasesProvider(
    [](const Ref& ref) { return std::make_shared<AiChartCases>(ref); },
    HolderOptions{.name = "aiChartCasesProvider"});

}  // namespace qiwu
