#include "service/chart_calculator.h"

#include "calendar/calendar_error.h"
#include "calendar/lunar.h"
#include "calendar/solar.h"
#include "service/chart_json.h"
#include "utils/chart_input_error.h"
#include "utils/solar_time_calculator.h"

namespace qiwu::chart_calculator {

using namespace Qt::Literals::StringLiterals;

ChartInputError outsideTheCalendar() {
    return ChartInputError(ChartInputError::Field::BirthDate, u"出生时间不在历法可推算的范围内，请检查日期"_s);
}

calendar::EightChar calculateBazi(const Bazi& bazi) {
    if (!bazi.date || !bazi.date->isValid()) {
        throw ChartInputError(ChartInputError::Field::BirthDate, u"请提供出生时间"_s);
    }
    // A record from the backend or the assistant may carry a year far beyond
    // what the calendar charts; it is refused before any calendar work.
    if (!chart_json::isChartYear(bazi.date->date().year())) throw outsideTheCalendar();
    QDateTime moment = *bazi.date;
    if (bazi.isSolar) {
        if (!bazi.longitude) {
            throw ChartInputError(ChartInputError::Field::Longitude, u"真太阳时需要出生地经度"_s);
        }
        moment = solar_time_calculator::getSolarTime(moment, *bazi.longitude);
    }
    // The pillars are those of the clock reading the moment is expressed in,
    // the reading the chart's "time" and "solarTime" show: a local time by
    // the local clock, a UTC time by its UTC fields.
    const QDate day = moment.date();
    const QTime clock = moment.time();
    if (!chart_json::isChartYear(day.year())) throw outsideTheCalendar();
    try {
        calendar::EightChar eightChar =
            calendar::Lunar::fromSolar(calendar::Solar::fromYmdHms(day.year(), day.month(), day.day(), clock.hour(),
                                                                    clock.minute(), clock.second()))
                .getEightChar();
        eightChar.setSect(1);
        return eightChar;
    } catch (const calendar::CalendarError&) {
        // A day the calendar never had (1582-10-05 to 10-14): the engine's
        // English text must not reach the user.
        throw outsideTheCalendar();
    }
}

}  // namespace qiwu::chart_calculator
