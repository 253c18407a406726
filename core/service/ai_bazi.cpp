/*
 * Computes a bazi chart once through chart_calculator and writes everything derived from it into
 * one ordered JSON map. The four pillars drive most of the work: each is split into stem and
 * branch, and the day master's table rows turn these and the hidden stems into gods. The
 * per-pillar lists all run year, month, day, time, so one index means the same pillar in each.
 * Input is checked by the first calculation, which has to stay ahead of the code that reads the
 * date and longitude.
 */
#include "service/ai_bazi.h"

#include <QStringList>

#include "calendar/eight_char.h"
#include "calendar/eightchar/da_yun.h"
#include "service/chart_calculator.h"
#include "service/chart_json.h"
#include "utils/cang_gan_calculator.h"
#include "utils/json_util.h"
#include "utils/minggong_calculator.h"
#include "utils/nayin.h"
#include "utils/shishen.h"
#include "utils/solar_time_calculator.h"

namespace qiwu {

using namespace Qt::Literals::StringLiterals;

namespace {

// A character's position here is also its column in the rows of the shishen tables, so the order
// of both strings must match those rows.
constexpr QStringView kStems = u"甲乙丙丁戊己庚辛壬癸";
constexpr QStringView kBranches = u"子丑寅卯辰巳午未申酉戌亥";

// The god at the character's place in `order` within the day master's row;
// "" when the row is missing or the character is not in `order`.
QString godOf(const QStringList* row, QStringView order, QStringView character) {
    if (!row || character.isEmpty()) return QString();
    // For example, 丙 is at index 2 of kStems, so the answer is the row's third entry. The bounds
    // check turns a short row into "" instead of a failed access.
    const qsizetype i = order.indexOf(character.first(1));
    return i >= 0 && i < row->size() ? row->at(i) : QString();
}

}  // namespace

OrderedJson AiBazi::createJson(const Bazi& bazi) {
    calendar::EightChar eightChar = chart_calculator::calculateBazi(bazi);
    const QStringList pillars = {eightChar.getYear(), eightChar.getMonth(), eightChar.getDay(),
                                 eightChar.getTime()};
    const QString dayMaster = eightChar.getDayGan();
    // The element texts of the four pillars are joined only so that the characters can be counted
    // for "elements" below.
    const QString elementText = eightChar.getYearWuXing() + eightChar.getMonthWuXing() +
                                eightChar.getDayWuXing() + eightChar.getTimeWuXing();
    // The list includes period 0, which the luck loop skips, so eleven periods give ten entries.
    const std::vector<calendar::DaYun> periods = eightChar.getYun(bazi.gender).getDaYunBy(11);

    const auto& stemTable = shishen::heavenlyStemsTable();
    const auto& branchTable = shishen::earthlyBranchesTable();
    const auto stemRowIt = stemTable.constFind(dayMaster);
    // A day master missing from a table gives a null row, and godOf then answers "" for every
    // character, so the chart is still written.
    const QStringList* stemRow = stemRowIt == stemTable.cend() ? nullptr : &*stemRowIt;
    const auto branchRowIt = branchTable.constFind(dayMaster);
    const QStringList* branchRow = branchRowIt == branchTable.cend() ? nullptr : &*branchRowIt;
    const auto& hiddenTable = cang_gan_calculator::hiddenStemsTable();

    // Keys are written out in the order they are first assigned, so moving an assignment changes
    // the JSON text.
    OrderedJson chart;
    chart["kind"] = chart_json::text(chart_json::kKindBazi);
    // A record's date is always set here: calculateBazi refused it otherwise.
    chart["time"] = chart_json::formatTime(*bazi.date).toStdString();
    chart["gender"] = bazi.gender;
    chart["name"] = chart_json::textOrNull(bazi.name);
    chart["isSolar"] = bazi.isSolar;
    // The longitude can be dereferenced here because calculateBazi has already refused true solar
    // time without one. Other charts carry no "solarTime" key at all.
    if (bazi.isSolar) {
        chart["solarTime"] =
            chart_json::formatTime(solar_time_calculator::getSolarTime(*bazi.date, *bazi.longitude)).toStdString();
    }
    chart["isLunar"] = bazi.isLunar;
    chart["longitude"] = bazi.longitude ? OrderedJson(*bazi.longitude) : OrderedJson(nullptr);
    chart["region"] = chart_json::textOrNull(bazi.region);
    chart["pillars"] = chart_json::textList(pillars);
    chart["dayMaster"] = dayMaster.toStdString();

    QStringList stemGods, branchGods;
    OrderedJson hiddenStems = OrderedJson::array();
    OrderedJson hiddenGods = OrderedJson::array();
    for (const QString& pillar : pillars) {
        // The pillar 甲子 splits into the stem 甲 and the branch 子. A shorter pillar gives an empty
        // view, which godOf answers with "".
        const QStringView stem = QStringView(pillar).left(1);
        const QStringView branch = QStringView(pillar).mid(1, 1);
        stemGods.append(godOf(stemRow, kStems, stem));
        branchGods.append(godOf(branchRow, kBranches, branch));
        // An unknown branch gives an empty list, which is still pushed below, so both hidden lists
        // keep one entry per pillar.
        const QStringList hidden = hiddenTable.value(branch.toString());
        QStringList gods;
        // Hidden stems are stems, so they are looked up in the stem row although they come from
        // the branch.
        for (const QString& h : hidden) gods.append(godOf(stemRow, kStems, h));
        hiddenStems.push_back(chart_json::textList(hidden));
        hiddenGods.push_back(chart_json::textList(gods));
    }
    chart["stemGods"] = chart_json::textList(stemGods);
    chart["branchGods"] = chart_json::textList(branchGods);
    chart["hiddenStems"] = std::move(hiddenStems);
    chart["hiddenGods"] = std::move(hiddenGods);
    chart["nayin"] = chart_json::textList({nayin::fixNaYin(eightChar.getYearNaYin()), nayin::fixNaYin(eightChar.getMonthNaYin()),
                                nayin::fixNaYin(eightChar.getDayNaYin()), nayin::fixNaYin(eightChar.getTimeNaYin())});
    chart["palace"] = minggong_calculator::calculateMingGong(eightChar.getYearGan(), eightChar.getMonthZhi(),
                                                             eightChar.getTimeZhi())
                          .toStdString();
    chart["fetalOrigin"] = eightChar.getTaiYuan().toStdString();
    chart["void"] = eightChar.getDayXunKong().toStdString();

    OrderedJson elements = OrderedJson::object();
    for (const QString& element : {u"金"_s, u"木"_s, u"水"_s, u"火"_s, u"土"_s}) {
        // All five keys are written even at zero: a text of 金木金水 would give 金 2, 木 1, 水 1, 火 0 and
        // 土 0.
        elements[element.toStdString()] = int(elementText.count(element));
    }
    chart["elements"] = std::move(elements);
    chart["elementPolicy"] = chart_json::text(chart_json::kElementPolicy);

    // The calendar's ages count the birth year as 1; the chart counts it as 0.
    // Period 0, the span before luck starts, has no pillar and is left out.
    OrderedJson luck = OrderedJson::array();
    for (const calendar::DaYun& period : periods) {
        const QString pillar = period.getGanZhi();
        if (pillar.isEmpty()) continue;
        OrderedJson entry;
        entry["pillar"] = pillar.toStdString();
        entry["startYear"] = period.getStartYear();
        entry["endYear"] = period.getEndYear();
        // A period that the calendar runs from age 4 to 13 is written as 3 to 12; the years are
        // left as they are.
        entry["startAge"] = period.getStartAge() - 1;
        entry["endAge"] = period.getEndAge() - 1;
        luck.push_back(std::move(entry));
    }
    chart["luck"] = std::move(luck);
    chart["calendarPolicy"] = chart_json::text(bazi.isSolar ? chart_json::kCalendarPolicySolarTime
                                                            : chart_json::kCalendarPolicyClockTime);
    return chart;
}

QString AiBazi::create(const Bazi& bazi) { return json_util::toQt(json_util::compactDump(createJson(bazi))); }

}  // namespace qiwu
