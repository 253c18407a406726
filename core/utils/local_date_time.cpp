#include "utils/local_date_time.h"

#include "utils/time_text.h"

#include <QRegularExpression>
#include <chrono>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {
namespace {

constexpr qint64 kMicrosPerDay = 86'400'000'000;
constexpr qint64 kJulianDayOfEpoch = 2440588;  // 1970-01-01

}  // namespace

LocalDateTime LocalDateTime::fromClockMicros(qint64 micros) {
    LocalDateTime t;
    t.m_micros = micros;
    return t;
}

LocalDateTime LocalDateTime::fromDateTime(const QDateTime& moment) {
    const QDateTime local = moment.timeSpec() == Qt::LocalTime ? moment : moment.toLocalTime();
    const qint64 days = local.date().toJulianDay() - kJulianDayOfEpoch;
    return fromClockMicros(days * kMicrosPerDay + qint64(local.time().msecsSinceStartOfDay()) * 1000);
}

LocalDateTime LocalDateTime::now() {
    using namespace std::chrono;
    const qint64 micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    const qint64 ms = micros / 1000;
    return fromClockMicros(fromDateTime(QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime)).m_micros +
                           (micros - ms * 1000));
}

QDateTime LocalDateTime::toDateTime() const {
    qint64 days = m_micros / kMicrosPerDay;
    qint64 rest = m_micros % kMicrosPerDay;
    if (rest < 0) {
        rest += kMicrosPerDay;
        --days;
    }
    return QDateTime(QDate::fromJulianDay(days + kJulianDayOfEpoch), QTime::fromMSecsSinceStartOfDay(int(rest / 1000)),
                     Qt::LocalTime);
}

QString LocalDateTime::toIsoText() const {
    // The clock reading, written as a UTC text would be, without its "Z".
    return time_text::utcTextFromMicros(m_micros).chopped(1);
}

std::optional<LocalDateTime> LocalDateTime::parse(QStringView text) {
    // Qt reads fractions to the millisecond and rounds what follows, which
    // could even move the second; the next three digits are kept here and the
    // rest of the fraction is dropped before Qt sees it.
    static const QRegularExpression fraction(uR"([.,](\d+))"_s);
    QString input = text.toString();
    qint64 belowMilli = 0;
    const QRegularExpressionMatch m = fraction.match(input);
    if (m.hasMatch()) {
        const QString digits = m.captured(1);
        belowMilli = digits.mid(3, 3).leftJustified(3, u'0').toLongLong();
        input.replace(m.capturedStart(), m.capturedLength(), u'.' + digits.left(3).leftJustified(3, u'0'));
    }
    const QDateTime moment = QDateTime::fromString(input, Qt::ISODateWithMs);
    if (!moment.isValid()) return std::nullopt;
    return fromClockMicros(fromDateTime(moment).m_micros + belowMilli);
}

}  // namespace qiwu
