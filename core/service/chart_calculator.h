// The one computation of a bazi record's four pillars: the birth moment,
// moved to true solar time when the record asks for it, through the calendar
// engine with the day changing at 23:00.
//
// Thread: the calendar engine's (the UI thread); the engine keeps one
// process-wide cache of the last lunar year.
#pragma once

#include "calendar/eight_char.h"
#include "model/bazi.h"
#include "utils/chart_input_error.h"

namespace qiwu::chart_calculator {

// The pillars (sect 1) of `bazi.date`, first moved by
// solar_time_calculator::getSolarTime with `bazi.longitude` when
// `bazi.isSolar` is set; without isSolar the longitude is ignored. Reads no
// other field; the stored siZhu is neither consulted nor changed.
// Throws ChartInputError: BirthDate "请提供出生时间" without a (valid) date;
// Longitude "真太阳时需要出生地经度" for isSolar without a longitude, and
// "出生地经度须在 -180 到 180 之间" for isSolar with a longitude off the globe;
// BirthDate "出生时间不在历法可推算的范围内，请检查日期" for a moment the calendar
// engine cannot chart (a day dropped by the 1582 reform, a year, before or
// after the move to true solar time, outside chart_json::kFirstChartYear to
// kLastChartYear).
// The clock reading charted is the one the date is expressed in: a local
// date-time by the local clock, a UTC one by its UTC fields, as the chart's
// time texts show them.
calendar::EightChar calculateBazi(const Bazi& bazi);

// The error of a birth moment the calendar cannot chart, for every later
// step on the same pillars (the luck periods) that meets the calendar's limits.
ChartInputError outsideTheCalendar();

}  // namespace qiwu::chart_calculator
