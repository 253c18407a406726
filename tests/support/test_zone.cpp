/*
 * Holds TZ against Qt's idea of the system zone, then against the C library's offsets on sample
 * days, and returns the first mismatch as text.
 */
#include "support/test_zone.h"

#include <QDateTime>
#include <QTimeZone>

namespace qiwu::test {

QString zoneFromEnvironmentProblem() {
    QByteArray wanted = qgetenv("TZ");
    // POSIX allows a colon before the name, which is not part of a zone id.
    if (wanted.startsWith(':')) wanted.remove(0, 1);
    if (wanted.isEmpty()) return {};
    const QTimeZone zone(wanted);
    if (!zone.isValid()) return QStringLiteral("the system has no time zone %1").arg(QString::fromUtf8(wanted));
    if (QTimeZone::systemTimeZoneId() != wanted)
        return QStringLiteral("local time follows %1, not %2")
            .arg(QString::fromUtf8(QTimeZone::systemTimeZoneId()), QString::fromUtf8(wanted));
    // Local time comes from the C library; it must agree with the zone in
    // summer and in winter.
    for (const QDate day : {QDate(2024, 1, 15), QDate(2024, 7, 15), QDate(1988, 7, 15)}) {
        // The 1988 day catches lost history: Asia/Shanghai was at +9 that July but is at +8 on
        // both 2024 days.
        const QDateTime local(day, QTime(12, 0), Qt::LocalTime);
        if (local.offsetFromUtc() != zone.offsetFromUtc(local))
            return QStringLiteral("local time disagrees with %1 on %2")
                .arg(QString::fromUtf8(wanted), day.toString(Qt::ISODate));
    }
    return {};
}

}  // namespace qiwu::test
