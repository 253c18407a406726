#include "utils/solar_time_calculator.h"

#include <cmath>

#include "utils/chart_input_error.h"

namespace qiwu::solar_time_calculator {

using namespace Qt::Literals::StringLiterals;

bool isValidLongitude(double longitude) {
    return std::isfinite(longitude) && longitude >= -180.0 && longitude <= 180.0;
}

QDateTime getSolarTime(const QDateTime& date, double longitude) {
    // A longitude off the globe would move the birth by hours (or, for NaN,
    // by an undefined amount) and chart a different person without a word.
    if (!isValidLongitude(longitude)) {
        throw ChartInputError(ChartInputError::Field::Longitude,
                              u"出生地经度须在 -180 到 180 之间"_s);
    }
    const auto minutes = static_cast<qint64>(std::trunc((longitude - 120.0) * 4.0));
    return date.addSecs(minutes * 60);
}

}  // namespace qiwu::solar_time_calculator
