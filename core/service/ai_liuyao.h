// AiLiuyao: the one writer of liuyao chart JSON. It casts six lines with three
// virtual coins each, or takes six given coin counts, and writes the main and
// changed hexagrams with month, day, void branches and, per line, the spirit,
// relative with na jia branch, 世, 应 and hidden line.
//
// Thread: any; several calls may run at once. The instance's only state is its
// random source, whose draws are serialised by m_randomMutex, and its clock.
// The hexagram table is loaded once per process (GuaRepository).
#pragma once

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QRandomGenerator>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

#include "service/chart_json.h"
#include "service/liuyao_chart.h"
#include "utils/gua.h"
#include "utils/json_types.h"

namespace qiwu {

struct AiLiuyaoOptions {
    // Take the place of the month and day of the casting time (a case cast on
    // a month and a day only). The month is a branch (寅) or one of the sixty
    // stem-branches (丙寅); the day one of the sixty.
    std::optional<QString> ganzhiMonth;
    std::optional<QString> ganzhiDay;
    // Written under "method".
    QString method = chart_json::kMethodRandomCoins.toString();
};

class AiLiuyao {
public:
    using Clock = std::function<QDateTime()>;

    // `random` is the coin source, by default the operating system's secure
    // generator; `clock` gives the casting time of cast(), by default the
    // current local time.
    // Requires: random is non-null and outlives this instance.
    explicit AiLiuyao(QRandomGenerator* random = QRandomGenerator::system(), Clock clock = {});
    AiLiuyao(const AiLiuyao&) = delete;
    AiLiuyao& operator=(const AiLiuyao&) = delete;

    // Six independent lines of three coins each (a coin is yang with one
    // random bit), at the clock's time, method "程序模拟三枚铜钱，独立摇六次".
    // Throws GuaTableError when the hexagram table cannot be loaded.
    QString cast() const;
    OrderedJson castJson() const;

    // The chart of six yang-face counts, bottom line first, at `time`:
    // 0 laoyin, 1 shaoyang, 2 shaoyin, 3 laoyang. "time" is written in the
    // chart time form and its clock fields give month and day (a UTC time
    // keeps its "Z" and its UTC reading).
    // Requires: time.isValid().
    // Throws AiLiuyaoArgumentError for bad counts or a month/day that is no
    // stem-branch, GuaTableError when the table cannot be loaded,
    // calendar::CalendarError for a time the calendar cannot read or a year
    // outside chart_json::kFirstChartYear to kLastChartYear.
    QString fromCounts(const QList<int>& countsBottomToTop, const QDateTime& time,
                       const AiLiuyaoOptions& options = {}) const;
    OrderedJson fromCountsJson(const QList<int>& countsBottomToTop, const QDateTime& time,
                               const AiLiuyaoOptions& options = {}) const;

    // The typed chart of six lines, top line first, cast at `time` or on a
    // month and a day: `month` and `day` take the place of the moment's (the
    // month a branch or one of the sixty, the day one of the sixty); without
    // `time` both must be given.
    // Throws AiLiuyaoArgumentError for lines that are not six, a bad month
    // or day, or neither time nor month and day; GuaTableError when the
    // table cannot be loaded; calendar::CalendarError for a time outside
    // chart_json::kFirstChartYear to kLastChartYear.
    static LiuyaoChart chart(const QList<YaoType>& topFirst, const std::optional<QDateTime>& time,
                             const std::optional<QString>& month = std::nullopt,
                             const std::optional<QString>& day = std::nullopt);

    // Palace, ":", full name and, when the hexagram has a note, "(" note ")":
    // "乾宫:天风姤" or "乾宫:乾为天(六冲)".
    static QString title(const Gua& gua);

    // Six counts drawn from the random source, bottom line first.
    QList<int> drawCounts() const;

private:
    QRandomGenerator* m_random;
    mutable QMutex m_randomMutex;  // guards draws from m_random
    Clock m_clock;
};

}  // namespace qiwu
