// The chart JSON: the one object in which a computed bazi or liuyao chart
// travels between the builders, the chart engine, the assistant, the chat and
// the case store. Here are its fixed texts and its time form; the keys, their
// order and value rules are those the builders (ai_bazi, ai_liuyao) write and
// AiChart reads.
//
// A chart is an insertion-ordered object (OrderedJson) written compact with
// non-ASCII as itself (json_util::compactDump). Writers after the builders only
// append keys or replace a value in place, so the builders' keys always come
// first and in their order.
//
// Thread: any; constants and pure functions.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

#include "utils/json_util.h"

namespace qiwu::chart_json {

inline constexpr QStringView kKindBazi = u"bazi";
inline constexpr QStringView kKindLiuyao = u"liuyao";

// Written by the chart engine on every chart it returns.
inline constexpr int kCalculationVersion = 1;

// "elementPolicy" of a bazi chart: the counts are the panel's, not strengths.
inline constexpr QStringView kElementPolicy = u"四柱八个干支的五行计数，与页面一致；不代表旺衰权重";
// "calendarPolicy" of a bazi chart with true solar time, and without it.
inline constexpr QStringView kCalendarPolicySolarTime =
    u"出生时间以公历当地钟表时间存储；沿用页面经度修正，标准经度东经120度，不自动转换时区";
inline constexpr QStringView kCalendarPolicyClockTime =
    u"公历当地钟表时间，沿用松涧八字页面排盘口径；不自动转换时区";

// "method" of a liuyao chart: how its six lines were obtained.
inline constexpr QStringView kMethodRandomCoins = u"程序模拟三枚铜钱，独立摇六次";
inline constexpr QStringView kMethodManualLines = u"手动录入六爻";
inline constexpr QStringView kMethodNamedHexagrams = u"按指定卦象排盘";
inline constexpr QStringView kMethodSavedCase = u"已保存案例";

// The years the chart engine charts, both included: a birth, a cast or a
// case outside them is refused before any calendar work. Within them the
// time texts of charts have four-digit years and sort in time order, and the
// calendar answers at once; far years took the calendar minutes, and years
// around ±1,000,000 overflowed its day counting into some other chart.
inline constexpr int kFirstChartYear = 1;
inline constexpr int kLastChartYear = 9999;
inline constexpr bool isChartYear(int year) { return year >= kFirstChartYear && year <= kLastChartYear; }

// The time form of chart JSON: "2024-03-01T08:05:09.000", a local clock
// reading without zone designator; a UTC time ends in "Z". Four-digit years
// (six digits with a sign outside 0000–9999). A time with a fixed offset other
// than local or UTC is written as its own clock reading without designator.
// Requires: time.isValid().
QString formatTime(const QDateTime& time);

// Reads the ISO-8601 forms other writers of chart times use: date alone,
// "T" or a blank before the clock, optional seconds and fraction, and "Z" or an
// offset (±hh, ±hhmm, ±hh:mm). Years take four to nine digits, so that every
// time these writers and time_text write reads back, also one that the move
// to UTC took past a million years. Without designator the result is local time;
// with one it is UTC. Fractions beyond milliseconds are cut off. None for any
// other text or for fields out of range (month 13, 25 o'clock, 30 February).
std::optional<QDateTime> parseTime(QStringView text);

// Shorthands between domain text and the UTF-8 strings of the JSON value.
inline OrderedJson text(QStringView s) { return OrderedJson(s.toString().toStdString()); }
using json_util::textOrNull;
inline OrderedJson textList(const QStringList& items) {
    OrderedJson list = OrderedJson::array();
    for (const QString& item : items) list.push_back(item.toStdString());
    return list;
}
// Null stays apart from an empty list: "no tags" is not "tags cleared".
inline OrderedJson textListOrNull(const std::optional<QStringList>& items) {
    return items ? textList(*items) : OrderedJson(nullptr);
}

}  // namespace qiwu::chart_json
