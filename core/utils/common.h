// Small shared helpers: the e-mail syntax check of the account forms, the
// end-of-day bound of the list filters, random birth dates for the dice
// button, the five-element count of the bazi panel, and whether dark colours
// are in force.
//
// Thread: any for the pure functions and the random ones (they draw from the
// generator they are given; QRandomGenerator::global() is thread-safe); the
// brightness functions say their own.
#pragma once

#include <QDateTime>
#include <QRandomGenerator>
#include <QString>
#include <optional>

namespace qiwu {

class ProviderContainer;

struct EmailChecker {
    // True when the whole text is an address: a local part of ASCII letters,
    // digits and .!#$%&'*+/=?^_`{|}~- ; "@"; two or more dot-separated labels
    // of ASCII letters, digits and inner hyphens.
    static bool isValidEmail(QStringView text);
};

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

// Whether the operating system asks for dark colours: on Windows the
// "AppsUseLightTheme" choice, read anew each time; elsewhere a GTK_THEME
// naming a dark variant, else the platform palette as it was at the first
// call (the program replaces the application palette afterwards, so start-up
// calls this once before installing its theme).
// Thread: UI thread.
bool platformIsDark();
// Replaces the platform's answer (tests, benchmarks); none restores it.
void setPlatformBrightnessOverride(std::optional<bool> dark);

// True when dark colours are in force: the colour mode of themeProvider,
// read without subscribing (0 while it is not known yet); 2 is dark, 1 light,
// and 0 (or a value no version writes) follows platformIsDark().
// Thread: UI thread.
bool isDarkMode(ProviderContainer& container);

// Counts 金木水火土 in `text` and writes them by ascending count, ties in the
// order 金木水火土, each as count then element: "金木木水" gives "0火0土1金1水2木".
QString countAndSortCharacters(QStringView text);

}  // namespace common
}  // namespace qiwu
