#include "utils/solar_time_calculator.h"

#include <QTimeZone>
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
    // UTC has no gaps and no repeated hours: there the reading moves by the
    // minutes exactly as a clock's hands would.
    const QDateTime reading = QDateTime(date.date(), date.time(), Qt::UTC).addSecs(minutes * 60);
    QDateTime moved;
    switch (date.timeSpec()) {
    case Qt::UTC: return reading;
    case Qt::OffsetFromUTC: return QDateTime(reading.date(), reading.time(), Qt::OffsetFromUTC, date.offsetFromUtc());
    case Qt::TimeZone: moved = QDateTime(reading.date(), reading.time(), date.timeZone()); break;
    case Qt::LocalTime: moved = QDateTime(reading.date(), reading.time(), Qt::LocalTime); break;
    }
    if (moved.isValid() && moved.date() == reading.date() && moved.time() == reading.time()) return moved;
    return QDateTime(reading.date(), reading.time(), Qt::OffsetFromUTC, date.offsetFromUtc());
}

}  // namespace qiwu::solar_time_calculator
