/*
 * Links charts in the chat with stored cases, in both directions. Loading waits for the database,
 * confirms that the chart was saved in it and looks the id up among the cases of the chart's kind.
 * Saving writes the store's answer back into the chart text, which a later load depends on.
 */
#include "service/ai_chart_cases.h"

#include "model/bazi_collection.h"
#include "model/liuyao_collection.h"
#include "service/ai_chart.h"
#include "service/ai_request_exception.h"
#include "service/case_store_exception.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

QFuture<CaseModel> AiChartCases::load(const QString& chartJson) const {
    try {
        // A decoding error becomes a failed future, so callers handle one error path.
        return load(AiChart(chartJson));
    } catch (...) {
        return QtFuture::makeExceptionalFuture<CaseModel>(std::current_exception());
    }
}

QFuture<CaseModel> AiChartCases::load(const AiChart& typed) const {
    // The continuation may run after the caller's chart has changed or gone, so it keeps its own
    // copy.
    auto chart = std::make_shared<const AiChart>(typed);
    return m_caseDatabase()
        .then(QtFuture::Launch::Sync, [chart](const std::shared_ptr<ObjectDatabase>& db) -> CaseModel {
            const OrderedJson& data = chart->chart();
            const auto saved = data.find("caseDatabase");
            // Checked before the id is used, because an id identifies a case only within its own
            // database.
            if (saved == data.end() || !saved->is_string() ||
                QString::fromStdString(saved->get<std::string>()) != db->name())
                throw AiRequestException(CaseStoreException::chartSavedElsewhere().message());
            const std::optional<qint64> caseId = chart->caseId();
            if (!caseId) throw AiRequestException(u"这张盘尚未保存为案例。"_s);
            if (chart->isBazi()) {
                if (auto record = bazis(*db).get(*caseId)) return *record;
            } else if (auto record = liuyaos(*db).get(*caseId)) {
                return *record;
            }
            throw AiRequestException(u"该案例已删除，聊天中的原盘仍保留。"_s);
        });
}

QString AiChartCases::saveAsCase(CaseStore& store, const QString& chartJson, const QString& label,
                                 const AiChart& latest) {
    const bool bazi = latest.isBazi();
    const QString name = label.isEmpty() ? (bazi ? u"未命名"_s : u"随机起卦"_s) : label;
    // Decoding comes before the store call, so an unreadable text leaves no case behind.
    AiChart chart(chartJson);
    const OrderedJson result = store.create(chart, name, u"chat-save:"_s + QString::number(latest.recordId()));
    chart.markSaved(result, store.database() ? store.database()->name() : QString(), bazi);
    return chart.toJsonText();
}

}  // namespace qiwu
