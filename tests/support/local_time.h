// A clock reading in the zone the test runs in, as the users' machines give
// birth and casting times; a test that needs a fixed zone builds its own.
#pragma once

#include <QDateTime>

namespace qiwu::test {

inline QDateTime localTime(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

}  // namespace qiwu::test
