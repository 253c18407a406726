// AiBazi: the one writer of bazi chart JSON. It turns a Bazi record into the
// complete chart (pillars, ten gods, hidden stems, na yin, life palace, fetal
// origin, void branches, element counts, luck periods), asking the record's
// pillars of chart_calculator so that the chart always matches the panel.
//
// Thread: any; pure computation over the record and constant tables (the
// calendar's year cache is shared and locked).
#pragma once

#include <QString>

#include "model/bazi.h"
#include "utils/json_types.h"

namespace qiwu {

class AiBazi {
public:
    AiBazi() = delete;

    // The chart of `bazi` as compact JSON text, keys in chart order: "kind",
    // "time", "gender", "name", "isSolar", ["solarTime"], "isLunar",
    // "longitude", "region", "pillars", "dayMaster", "stemGods", "branchGods",
    // "hiddenStems", "hiddenGods", "nayin", "palace", "fetalOrigin", "void",
    // "elements", "elementPolicy", "luck", "calendarPolicy".
    // Reads name, gender, date, isLunar, isSolar, region and longitude only.
    // Throws ChartInputError as chart_calculator::calculateBazi does (no birth
    // moment, true solar time without or with an impossible longitude, a date
    // the calendar cannot chart).
    static QString create(const Bazi& bazi);

    // The same chart as a map, for writers that append keys before encoding.
    static OrderedJson createJson(const Bazi& bazi);
};

}  // namespace qiwu
