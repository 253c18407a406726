#include "service/chart_calculator.h"

#include "calendar/calendar_error.h"
#include "calendar/lunar.h"
#include "calendar/solar.h"
#include "utils/chart_input_error.h"
#include "utils/solar_time_calculator.h"

namespace qiwu::chart_calculator {

using namespace Qt::Literals::StringLiterals;

calendar::EightChar calculateBazi(const Bazi& bazi) {
    if (!bazi.date || !bazi.date->isValid()) {
        throw ChartInputError(ChartInputError::Field::BirthDate, u"请提供出生时间"_s);
    }
    QDateTime moment = *bazi.date;
    if (bazi.isSolar) {
        if (!bazi.longitude) {
            throw ChartInputError(ChartInputError::Field::Longitude, u"真太阳时需要出生地经度"_s);
        }
        moment = solar_time_calculator::getSolarTime(moment, *bazi.longitude);
    }
    // The engine reads the clock fields as they are; the pillars are those of
    // the local clock time, whatever time zone the moment is expressed in.
    const QDateTime clock = moment.toLocalTime();
    try {
        calendar::EightChar eightChar =
            calendar::Lunar::fromSolar(calendar::Solar::fromDate(clock)).getEightChar();
        eightChar.setSect(1);
        return eightChar;
    } catch (const calendar::CalendarError&) {
        // A record from the backend or the assistant may carry a day the
        // calendar never had (1582-10-05 to 10-14) or a year far beyond its
        // tables; the engine's English text must not reach the user.
        throw ChartInputError(ChartInputError::Field::BirthDate,
                              u"出生时间不在历法可推算的范围内，请检查日期"_s);
    }
}

}  // namespace qiwu::chart_calculator
