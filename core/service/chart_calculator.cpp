#include "service/chart_calculator.h"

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
    // the local clock time, whatever time spec the moment carries.
    const QDateTime clock = moment.toLocalTime();
    calendar::EightChar eightChar =
        calendar::Lunar::fromSolar(calendar::Solar::fromDate(clock)).getEightChar();
    eightChar.setSect(1);
    return eightChar;
}

}  // namespace qiwu::chart_calculator
