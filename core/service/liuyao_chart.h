// The computed chart of one liuyao reading as typed values — month, day, void
// branches, the main and changed hexagrams, the stars and per line spirit,
// relative with na jia branch, changed and hidden line, 世 and 应 — and the
// texts the liuyao screens show about when a reading was cast. The screens
// read these values directly; the chart JSON is written from the same values
// for the assistant (AiLiuyao).
//
// Thread: any; plain values and pure functions (the calendar guards its own
// cache, the hexagram table is immutable once loaded).
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>
#include <stdexcept>
#include <utility>

#include "calendar/lunar.h"
#include "model/liuyao.h"
#include "model/yao_type.h"
#include "utils/gua.h"
#include "utils/xingsha_calculator.h"

namespace qiwu {

// Arguments a chart is refused for: counts or lines that are not six, a month
// or day stem-branch that is not one, a reading with neither moment nor month
// and day. message() is the sentence; nothing is computed.
class AiLiuyaoArgumentError : public std::invalid_argument {
public:
    explicit AiLiuyaoArgumentError(const QString& message) : std::invalid_argument(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

struct LiuyaoChartLine {
    int position = 0;  // 1 is the bottom line, 6 the top line
    YaoType type = YaoType::shaoyin;
    QString spirit;                  // 青龙 …
    QString original;                // relative, branch and element of the main line: 妻财寅木
    std::optional<QString> changed;  // the same of the changed hexagram; none when no line moves
    std::optional<QString> hidden;   // the hidden line under it, if any
    bool shi = false;
    bool ying = false;

    bool moving() const { return isMoving(type); }
};

struct LiuyaoChart {
    QString month;         // month stem-branch, or the month as entered (a branch alone)
    QString day;           // day stem-branch
    QString voidBranches;  // the two void branches of the day, e.g. 戌亥
    // Entries of the hexagram table, valid for the life of the process.
    const Gua* main = nullptr;
    const Gua* changed = nullptr;  // none when no line moves
    QList<LiuyaoChartLine> linesBottomToTop;
    QList<XingshaItem> stars;  // the thirteen stars in display order

    // Palace, ":", full name and "(" note ")" when the hexagram has a note:
    // "乾宫:天风姤", "乾宫:乾为天(六冲)".
    QString originalTitle() const;
    std::optional<QString> changedTitle() const;
    // Lines top line first, as the screens list them.
    QList<LiuyaoChartLine> linesTopFirst() const;
};

// What a hexagram table shows, from a computed chart or a chart record.
struct LiuyaoChartBoard {
    QString month;
    QString day;
    QString voidBranches;
    QString originalTitle;
    std::optional<QString> changedTitle;
    QList<LiuyaoChartLine> linesBottomToTop;  // six lines

    static LiuyaoChartBoard fromChart(const LiuyaoChart& chart);
};

// How a liuyao case records when it was cast, as the screens show it.
namespace liuyao_chart {

// The lunar date of a casting moment (local clock time).
// Throws calendar::CalendarError for an invalid moment or a year outside
// chart_json::kFirstChartYear to kLastChartYear.
calendar::Lunar lunarAt(const QDateTime& local);

// The month and day of a stored "ganZhiDate": the text before and after its
// one "-". None unless the text holds exactly one "-" with text on both sides;
// such a value is damaged and is never split some other way.
std::optional<std::pair<QString, QString>> splitGanZhiDate(QStringView ganZhiDate);

// Whether a month as entered is acceptable: one branch (寅) or one of the
// sixty stem-branches (丙寅).
bool isMonthText(QStringView month);
// Whether a day is one of the sixty stem-branches.
bool isDayText(QStringView day);

// The date line of a reading cast at a moment: "2024-05-01 14:30  星期三  甲辰年 辛未时"
// (the year changes on the day of 立春).
// Throws calendar::CalendarError for a year outside the charted ones.
QString dateLine(const QDateTime& local);

// Month and day of a case as its list card shows them, e.g. 辛卯月丙子日: of
// its moment by the exact pillars, else of its ganZhiDate. None for a case
// whose ganZhiDate is damaged (or that has neither).
// Throws calendar::CalendarError for a moment outside the charted years.
std::optional<QString> castingDay(const Liuyao& record);

}  // namespace liuyao_chart

}  // namespace qiwu
