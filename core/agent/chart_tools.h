// The five tools of the group "charts": cast a liuyao chart, calculate a bazi
// chart, rename or retag an unsaved chart, show a chart again and compute the
// chart of a saved case. Charts come only from the chart engine, after the
// request guards have held the model's arguments to the user's own words. A
// cast is stable: the first chart of an operation id is stored in the case
// database ("agent.chart." + SHA-256 of the id), so the same call gives the
// same chart after an interruption, without a new draw.
//
// Thread: the UI thread, as DomainTools; the guards and the chart engine run
// on the background pool (their first use may load the hexagram table or the
// birthplace tree) and the results come back to the UI thread.
#pragma once

#include <QFuture>
#include <QString>
#include <optional>

#include "service/case_store.h"

namespace qiwu {

class DomainTools;

// Registers charts_cast_liuyao, charts_calculate_bazi, charts_update,
// charts_show and charts_from_case.
void addChartTools(DomainTools& tools);

// The chart of a saved case record, computed off the UI thread: kept under
// `recordId` when given (a refreshed chart keeps its id), else under a new id.
QFuture<QString> chartOfCase(const DomainTools& tools, const CaseModel& record,
                             std::optional<qint64> recordId = std::nullopt);

}  // namespace qiwu
