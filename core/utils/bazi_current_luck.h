// Which luck period and which years of a chart are current: the flowing
// year and the luck period follow the calendar year of now, the minor luck
// follows the year of the last birthday.
//
// Thread: a plain value.
#pragma once

#include <QDateTime>

#include "calendar/eightchar/da_yun.h"

namespace qiwu {

struct BaziCurrentLuck {
    // The calendar year of now.
    int currentYear = 0;
    // currentYear, less one while this year's birthday (month and day; the
    // hour is not compared) has not yet come.
    int lastBirthdayYear = 0;

    // Requires: both moments valid; they are compared as the local dates they
    // show (a record without a birth date passes now for both).
    BaziCurrentLuck(const QDateTime& birthDate, const QDateTime& now);

    // True when the period has a stem-branch (the years before luck starts
    // have none and are never current) and its years contain currentYear.
    bool isCurrentDaYun(const calendar::DaYun& daYun) const;
};

}  // namespace qiwu
