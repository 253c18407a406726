// ChartEngine: the validating front of the two chart builders. It serves the
// assistant's chart tools (cast a liuyao chart, compute a bazi chart from
// birth data) and every place that needs the chart of a saved case; it checks
// its input strictly, calls AiLiuyao or AiBazi, and completes the chart with a
// record id, the calculation version and, for a case, the case's own data.
// Every refusal of input is an AiRequestException whose sentence the tools
// hand to the model unchanged.
//
// Thread: any; engines are cheap and may be made per use. The only shared
// state is the process-wide last record id, an atomic. The AiLiuyao is shared
// and itself safe for concurrent calls.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "model/bazi.h"
#include "model/liuyao.h"
#include "service/ai_liuyao.h"
#include "utils/json_types.h"

namespace qiwu {

class AiChart;

// What the assistant's liuyao tool asks for. Line values run bottom line
// first, as yang-face counts 0–3 or as the numbers 6–9 (6 old yin, 7 young
// yang, 8 young yin, 9 old yang). An empty movingLines declares a still
// hexagram; none means "not said".
struct LiuyaoCastRequest {
    std::optional<QString> originalName;
    std::optional<QString> changedName;
    std::optional<QList<int>> countsBottomToTop;
    std::optional<QList<int>> movingLines;
    bool random = false;  // the user asked for a random cast
    std::optional<QDateTime> time;
    std::optional<QString> question;
};

class ChartEngine {
public:
    // With its own AiLiuyao over the secure random source and the system clock.
    ChartEngine();
    // Requires: liuyao is non-null.
    explicit ChartEngine(std::shared_ptr<const AiLiuyao> liuyao);

    // A liuyao chart: from line values, from hexagram names with moving lines
    // or a changed hexagram, or at random when (and only when) random is set
    // and nothing else describes the lines. Appends "recordId",
    // "calculationVersion" and, when given, "question".
    // Throws AiRequestException with the sentence of the first failed check;
    // GuaTableError when the hexagram table cannot be loaded.
    QString castLiuyao(const LiuyaoCastRequest& request) const;

    // A bazi chart from the birth-data map: integers "year", "month", "day",
    // "hour", "minute" (may be absent), "gender" (1 male, 0 female);
    // "calendar" "solar" (default) or "lunar"; "leapMonth" (only true
    // counts); "longitude" (−180..180); "isSolar" (only true counts); "name"
    // and "region" (text). Appends "recordId", "calculationVersion",
    // "inputCalendar" and "inputLeapMonth".
    // Throws AiRequestException for any input it refuses.
    QString calculateBazi(const OrderedJson& birthData) const;

    // The chart of a saved case, kept under `recordId` when given (the chart
    // of a case being refreshed keeps its identity), else under a new id.
    // Appends "recordId", "caseCreatedAt", "calculationVersion", "caseId"
    // (null for a record never stored), "caseDatabase", "summary", "tags"; a
    // liuyao chart first gets "question" and, for a case cast on a month and
    // a day only, "dateOnlyGanZhi" and "ganZhiDate".
    // Throws AiRequestException for a case that cannot be charted.
    QString fromCase(const Bazi& record, const QString& caseDatabase,
                     std::optional<qint64> recordId = std::nullopt) const;
    QString fromCase(const Liuyao& record, const QString& caseDatabase,
                     std::optional<qint64> recordId = std::nullopt) const;
    // The same chart of a saved case under a new id, as the record a screen
    // reads instead of the text a tool passes on.
    AiChart caseChart(const Bazi& record, const QString& caseDatabase) const;
    AiChart caseChart(const Liuyao& record, const QString& caseDatabase) const;

    // `given` unchanged when set (the last id is not touched); else the
    // current microseconds since the epoch, or the last id issued in this
    // process plus one when that is larger. Strictly increasing and never
    // repeated within the process, on any thread, even when the clock steps
    // back.
    static qint64 recordId(std::optional<qint64> given = std::nullopt);

private:
    OrderedJson caseMap(const Bazi& record, const QString& caseDatabase, std::optional<qint64> recordId) const;
    OrderedJson caseMap(const Liuyao& record, const QString& caseDatabase, std::optional<qint64> recordId) const;

    std::shared_ptr<const AiLiuyao> m_liuyao;
};

}  // namespace qiwu
