// Local times with the zone read once: every conversion the sync and the
// records make (UTC to local clock, clock to UTC, the texts of both) gives
// the same as with the zone looked up at every call, around every summer-time
// change of zones that have them, gaps and folds of the local clock included.
#include "utils/local_zone.h"

#include "utils/local_date_time.h"
#include "utils/time_text.h"

#include <QTimeZone>
#include <QtTest>
#include <time.h>

#include "support/test_registry.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qint64 kZoneTestMinuteMs = 60 * 1000;

void setTzVariable(const std::optional<QByteArray>& tz) {
    if (tz)
        qputenv("TZ", *tz);
    else
        qunsetenv("TZ");
    tzset();
}

// Instants on both sides of each change of the zone's offset from 1960 to
// 2040, and a few far from them (before 1970, past 2038).
QList<qint64> instantsAroundChanges(const QTimeZone& zone) {
    QList<qint64> out{0, -1, -2208988800000, 2147483648000, 4102444800000};
    const QDateTime from(QDate(1960, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime to(QDate(2040, 1, 1), QTime(0, 0), Qt::UTC);
    for (const QTimeZone::OffsetData& t : zone.transitions(from, to)) {
        const qint64 at = t.atUtc.toMSecsSinceEpoch();
        for (qint64 delta : {-kZoneTestMinuteMs * 90, -1LL, 0LL, 1LL, kZoneTestMinuteMs * 30}) out.push_back(at + delta);
    }
    return out;
}

// Every conversion of these instants, and of the clock readings around them
// (a reading in a spring gap or an autumn fold included), as text.
QStringList localTimeConversions(const QList<qint64>& instants, const QTimeZone& zone) {
    QStringList out;
    for (qint64 ms : instants) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
        const QString utc = time_text::utcTextFromMicros(ms * 1000);
        // What the sync does with a backend time, and what a record's JSON does with a local one.
        const QDateTime read = QDateTime::fromString(utc, Qt::ISODateWithMs).toLocalTime();
        out << u"%1 %2 %3 %4 %5 %6 %7 %8"_s.arg(ms)
                   .arg(local.toString(Qt::ISODateWithMs))
                   .arg(local.offsetFromUtc())
                   .arg(local.isDaylightTime())
                   .arg(local.timeZoneAbbreviation(), read.toString(Qt::ISODateWithMs), time_text::utcText(read),
                        LocalDateTime::fromDateTime(read).toIsoText());
        // The clock readings around the instant, as the zone's offset before it shows them.
        const QDateTime face =
            QDateTime::fromMSecsSinceEpoch(ms + qint64(zone.offsetFromUtc(local.addMSecs(-kZoneTestMinuteMs * 120))) * 1000,
                                           Qt::UTC);
        for (qint64 delta : {-kZoneTestMinuteMs * 45, 0LL, kZoneTestMinuteMs * 45, kZoneTestMinuteMs * 75}) {
            const QDateTime clock = face.addMSecs(delta);
            const QDateTime made(clock.date(), clock.time(), Qt::LocalTime);
            out << u"  %1 %2 %3 %4 %5"_s.arg(clock.toString(Qt::ISODateWithMs))
                       .arg(made.isValid())
                       .arg(made.toMSecsSinceEpoch())
                       .arg(made.toString(Qt::ISODateWithMs), made.isValid() ? time_text::utcText(made) : QString());
        }
    }
    return out;
}

}  // namespace

class LocalZoneTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void keepingTheSystemZoneChangesNoTime();
    void zoneFileReadsAsTheZone_data();
    void zoneFileReadsAsTheZone();

private:
    std::optional<QByteArray> m_tz;
};

void LocalZoneTest::initTestCase() {
    if (qEnvironmentVariableIsSet("TZ")) m_tz = qgetenv("TZ");
}

void LocalZoneTest::cleanup() { setTzVariable(m_tz); }

// The system's own zone, looked up per call (TZ unset) and kept: the same
// times, the same zone for Qt; a TZ that is set is left as it is.
void LocalZoneTest::keepingTheSystemZoneChangesNoTime() {
    setTzVariable(std::nullopt);
    const QByteArray systemId = QTimeZone::systemTimeZoneId();
    const QTimeZone system = QTimeZone::systemTimeZone();
    const QStringList perCall = localTimeConversions(instantsAroundChanges(system), system);

    local_zone::keepSystemZone();
#if defined(__GLIBC__)
    QCOMPARE(qgetenv("TZ"), QByteArray(local_zone::kSystemZoneFile));
#endif
    QCOMPARE(QTimeZone::systemTimeZoneId(), systemId);
    QCOMPARE(localTimeConversions(instantsAroundChanges(system), system), perCall);

    setTzVariable("Asia/Shanghai");
    local_zone::keepSystemZone();
    QCOMPARE(qgetenv("TZ"), QByteArray("Asia/Shanghai"));
}

void LocalZoneTest::zoneFileReadsAsTheZone_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::newRow("summer time today") << QByteArray("America/New_York");
    QTest::newRow("summer time 1986 to 1991") << QByteArray("Asia/Shanghai");
    QTest::newRow("half-hour summer time") << QByteArray("Australia/Lord_Howe");
    QTest::newRow("southern, changing rules") << QByteArray("America/Santiago");
    QTest::newRow("winter offset below the standard") << QByteArray("Europe/Dublin");
}

// The form keepSystemZone gives TZ, a colon and a zone file, reads the file
// exactly as the C library reads the system's zone (or a zone named by TZ):
// here for zone files whose summer times put instants and clock readings on
// every edge.
void LocalZoneTest::zoneFileReadsAsTheZone() {
    QFETCH(QByteArray, zone);
    const QTimeZone named(zone);
    QVERIFY2(named.isValid(), zone.constData());
    const QList<qint64> instants = instantsAroundChanges(named);
    QVERIFY(instants.size() > 10);

    setTzVariable(zone);
    // The zone took: local time follows it in winter and summer alike.
    for (qint64 ms : instants)
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).offsetFromUtc(),
                 named.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)));
    const QStringList byName = localTimeConversions(instants, named);

    setTzVariable(":/usr/share/zoneinfo/" + zone);
    QCOMPARE(localTimeConversions(instants, named), byName);
}

QIWU_TEST_GUILESS_MAIN(LocalZoneTest)
#include "local_zone_test.moc"
