// Time texts as charts, snapshots and tool arguments carry them: the reader,
// both writers, true solar time, and the pillars of a birth and a cast at the
// moment read. A time is refused or read; whatever is read writes back as
// the same moment and charts within the charted years or not at all.
#include "fuzz_driver.h"

#include "service/ai_request_exception.h"
#include "service/chart_calculator.h"
#include "service/chart_engine.h"
#include "service/chart_json.h"
#include "utils/chart_input_error.h"
#include "utils/solar_time_calculator.h"
#include "utils/time_text.h"

#include <QRandomGenerator>

using namespace qiwu;

int qiwuFuzzOne(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QDateTime> time = chart_json::parseTime(text);
    if (!time) return 0;
    QIWU_FUZZ_CHECK(time->isValid());

    // Both writers give back the moment that was read.
    const std::optional<QDateTime> again = chart_json::parseTime(chart_json::formatTime(*time));
    if (std::abs(time->date().year()) <= 9999) QIWU_FUZZ_CHECK(again.has_value());
    if (again) QIWU_FUZZ_CHECK(*again == *time);
    const QString utc = time_text::utcText(*time);
    QIWU_FUZZ_CHECK(utc.endsWith(u'Z'));
    if (const auto back = chart_json::parseTime(utc)) QIWU_FUZZ_CHECK(*back == *time);

    // True solar time moves the clock reading by whole minutes and stays a
    // valid date-time of the same reading.
    const double longitude = double(qHash(text) % 36001) / 100.0 - 180.0;
    const QDateTime solar = solar_time_calculator::getSolarTime(*time, longitude);
    QIWU_FUZZ_CHECK(solar.isValid());
    const qint64 minutes = qint64(std::trunc((longitude - 120.0) * 4.0));
    const QDateTime reading = QDateTime(time->date(), time->time(), Qt::UTC).addSecs(minutes * 60);
    QIWU_FUZZ_CHECK(solar.date() == reading.date() && solar.time() == reading.time());

    Bazi birth = Bazi::create(QDateTime::currentDateTime());
    birth.date = *time;
    birth.isSolar = (size & 1) != 0;
    birth.longitude = longitude;
    try {
        (void)chart_calculator::calculateBazi(birth);
        QIWU_FUZZ_CHECK(chart_json::isChartYear(time->date().year()));
    } catch (const ChartInputError&) {
    }
    try {
        (void)ChartEngine().fromCase(birth, QStringLiteral("fuzz"));
    } catch (const AiRequestException&) {
    }

    static QRandomGenerator coins(1);
    static const auto engine = ChartEngine(std::make_shared<const AiLiuyao>(&coins));
    try {
        (void)engine.castLiuyao({.countsBottomToTop = QList<int>{7, 8, 9, 6, 7, 8}, .time = *time});
        QIWU_FUZZ_CHECK(chart_json::isChartYear(time->date().year()));
    } catch (const AiRequestException&) {
    }
    return 0;
}
