// Small shared helpers: the e-mail syntax check of the account forms, the
// end-of-day bound of the list filters, random birth dates for the dice
// button, the five-element count of the bazi panel, and whether a colour
// mode gives dark colours.
//
// Thread: any for the pure functions and the random ones (they draw from the
// generator they are given; QRandomGenerator::global() is thread-safe);
// isDarkMode on the UI thread.
#pragma once

#include <QDateTime>
#include <QRandomGenerator>
#include <QString>

namespace qiwu {

struct EmailChecker {
    // True when the whole text is an address: a local part of ASCII letters,
    // digits and .!#$%&'*+/=?^_`{|}~- ; "@"; two or more dot-separated labels
    // of ASCII letters, digits and inner hyphens.
    static bool isValidEmail(QStringView text);
};

// The colour mode as the user chose it, stored in the setting "theme".
enum class ColorMode { system = 0, light = 1, dark = 2 };

// The stored mode as the program applies it: 1 light, 2 dark, and anything
// else — 0, a missing row or a value no version of the program writes —
// follows the system.
ColorMode colorModeFromSetting(qint64 stored);

namespace common {

// 23:59:59 (no milliseconds), local time, of the calendar day of `date` as it
// is written (its own date fields, whatever its time zone).
QDateTime getEndOfTheDay(const QDateTime& date);

// A random local moment in the years from 30 before to 30 after today.
QDateTime getRandomDate(QRandomGenerator& rng = *QRandomGenerator::global());

// A random local moment whose year lies between the years of `start` and
// `end` (both included); month, day and time range over the whole year, so
// the result may fall before `start` or after `end` within those years.
// The years may be given in either order.
QDateTime getRandomDateInRange(const QDateTime& start, const QDateTime& end,
                               QRandomGenerator& rng = *QRandomGenerator::global());

// True when dark colours are in force under `mode`: system follows
// platform::isSystemDark(). Screens holding the state container use
// isDarkMode(ProviderContainer&) of providers/app_provider.h.
// Thread: UI thread.
bool isDarkMode(ColorMode mode);

// Counts 金木水火土 in `text` and writes them by ascending count, ties in the
// order 金木水火土, each as count then element: "金木木水" gives "0火0土1金1水2木".
QString countAndSortCharacters(QStringView text);

}  // namespace common
}  // namespace qiwu
