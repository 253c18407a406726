/*
 * Turns a case record into chart text for the assistant, together with a key that ties a
 * conversation to that case. The chart is made by ChartEngine and then adjusted: a saved case
 * gains a reference to its row, while an unsaved one loses its case fields. The key is later found
 * again in the agent data of a conversation's user messages.
 */
#include "service/ai_case_context.h"

#include "model/object_db.h"
#include "service/ai_chart.h"
#include "service/chart_engine.h"
#include "service/chart_json.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;
using qiwu::json_util::toQt;
using qiwu::json_util::toStd;

namespace qiwu {

AiCaseContext::AiCaseContext(QString chartData, QString key)
    : m_chartData(std::move(chartData)), m_key(std::move(key)) {}

AiCaseContext AiCaseContext::fromModel(const CaseModel& record, const QString& accountScope,
                                       const QString& caseDatabaseId, const QString& caseDatabaseName,
                                       const std::optional<QString>& createdAt,
                                       std::optional<qint64> chartRecordId) {
    const CaseSnapshot snapshot = CaseStore::snapshotOf(record);
    const OrderedJson& id = json_util::valueAt(snapshot, "id");
    // Passing createdAt marks the record as unsaved whatever its id is. Without it, only the id
    // kAutoIncrement, which a row not yet stored holds, does so.
    const bool saved = !createdAt && !(id.is_number_integer() && id.get<qint64>() == kAutoIncrement);

    const ChartEngine engine;
    const QString chartText =
        std::visit([&](const auto& r) { return engine.fromCase(r, caseDatabaseName, chartRecordId); }, record);
    AiChart chart(chartText);
    OrderedJson& map = chart.chart();
    const OrderedJson& type = json_util::valueAt(snapshot, "type");
    if (saved) {
        OrderedJson ref = OrderedJson::object();
        ref["databaseId"] = toStd(caseDatabaseId);
        ref["type"] = type;
        ref["id"] = id;
        map["caseRef"] = std::move(ref);
    } else {
        map.erase("caseId");
        map.erase("caseDatabase");
        // Never saved: a chart of the lines it was given, not of a saved case.
        if (map.contains("method")) map["method"] = toStd(chart_json::kMethodManualLines.toString());
    }

    // A saved case gives five items, ending in its id and creation time. An unsaved one gives
    // four, ending in the given time, the record's own stamp or, failing both, the chart's record
    // id. The differing lengths keep the two kinds from ever sharing a key.
    OrderedJson key = OrderedJson::array({toStd(caseDatabaseId), toStd(accountScope), type});
    if (saved) {
        key.push_back(id);
        key.push_back(json_util::valueAt(snapshot, "createdAt"));
    } else if (createdAt) {
        key.push_back(toStd(*createdAt));
    } else if (const OrderedJson& stamp = json_util::valueAt(snapshot, "createdAt"); stamp.is_string()) {
        key.push_back(stamp);
    } else {
        key.push_back(std::to_string(chart.recordId()));
    }
    return AiCaseContext(chart.toJsonText(), toQt(json_util::compactDump(key)));
}

// The first user message with a text key decides; messages without agent data or with a key of
// another kind are passed over.
std::optional<QString> AiCaseContext::keyOf(const QList<AiMessage>& messages) {
    for (const AiMessage& message : messages) {
        if (message.role != u"user" || !message.agentData) continue;
        const OrderedJson& key = json_util::valueAt(*message.agentData, "caseConversationKey");
        if (key.is_string()) return toQt(key.get<std::string>());
    }
    return std::nullopt;
}

std::optional<QString> AiCaseContext::keyOf(const AiConversation& conversation) {
    try {
        return keyOf(conversation.messages());
    } catch (const std::exception&) {
        return std::nullopt;  // a conversation that does not read back is bound to no case
    }
}

AiChart AiCaseContext::chart() const { return AiChart(m_chartData); }

// Chart text that cannot be read counts as not bazi, so the caller still gets the second list
// instead of an exception.
QStringList AiCaseContext::questions() const {
    bool bazi = false;
    try {
        bazi = chart().isBazi();
    } catch (const std::exception&) {
    }
    if (bazi) return {u"分析这个命盘"_s, u"看今年运势"_s, u"结合背景分析"_s};
    return {u"分析这卦"_s, u"解释取用依据"_s, u"结合反馈复盘"_s};
}

}  // namespace qiwu
