/*
 * Builds three pickers, for a day, a range of days and a time of day, out of stock Qt widgets
 * inside an alert dialog. Each function returns the dialog's route without waiting for the user,
 * or null if showAlertDialog gives none; the choice arrives later through onPicked, when the route
 * finishes with a true result. Any other end calls nothing. The choice is read only at that point,
 * from the widgets or, for the range, from a record shared by the callbacks.
 */
#include "components/date_time_pickers.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QTextCharFormat>
#include <QVariant>
#include <QVBoxLayout>
#include <memory>

#include "components/alert_dialog.h"
#include "components/button_variant.h"
#include "components/navigator.h"
#include "components/segmented_button.h"
#include "components/theme.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

Route* showDatePickerDialog(const QWidget* context, QDate initial, QDate first, QDate last,
                            std::function<void(QDate)> onPicked) {
    auto* calendar = new QCalendarWidget;
    calendar->setObjectName(u"datePickerCalendar"_s);
    calendar->setLocale(QLocale(QLocale::Chinese, QLocale::China));
    calendar->setFirstDayOfWeek(Qt::Sunday);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setGridVisible(false);
    calendar->setDateRange(first, last);
    // The range is set first and QCalendarWidget keeps the selection inside it, so an initial day
    // before `first` opens on `first`.
    calendar->setSelectedDate(initial);
    calendar->setMinimumSize(320, 280);

    auto* dialog = new AlertDialog(u"选择日期"_s, calendar);
    dialog->addAction(u"取消"_s, false);
    dialog->addAction(u"确定"_s, true);
    Route* route = showAlertDialog(context, dialog, u"/date-picker"_s);
    if (!route) return nullptr;
    // The calendar is held by QPointer because it may be gone when the route finishes; then
    // nothing is reported. An empty result converts to false, so a route that ends without one
    // picks nothing.
    QObject::connect(route, &Route::finished, route, [calendar = QPointer(calendar), onPicked](const QVariant& result) {
        if (result.toBool() && calendar && onPicked) onPicked(calendar->selectedDate());
    });
    return route;
}

Route* showDateRangePickerDialog(const QWidget* context, std::optional<std::pair<QDate, QDate>> initial, QDate first,
                                 QDate last, std::function<void(QDate, QDate)> onPicked) {
    auto* content = new QWidget;
    content->setObjectName(u"dateRangePicker"_s);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(metrics::kSpaceSm);
    auto* ends = new SegmentedButton({u"开始"_s, u"结束"_s}, 0, content);
    ends->setObjectName(u"dateRangeEnds"_s);
    column->addWidget(ends);
    auto* calendar = new QCalendarWidget(content);
    calendar->setObjectName(u"dateRangeCalendar"_s);
    calendar->setLocale(QLocale(QLocale::Chinese, QLocale::China));
    calendar->setFirstDayOfWeek(Qt::Sunday);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setGridVisible(false);
    calendar->setDateRange(first, last);
    calendar->setMinimumSize(320, 280);
    column->addWidget(calendar);

    // The two days, kept in order; the calendar edits the chosen end.
    struct Range {
        QDate start, end;
    };
    // Shared, since the lambdas below run after this function has returned; each keeps the record
    // alive for as long as it exists.
    auto range = std::make_shared<Range>();
    const QDate today = std::clamp(QDate::currentDate(), first, last);
    // Both ends are clamped but not swapped, so an initial pair has to be in order, and std::clamp
    // needs `first` no later than `last`. With `first` 2020-01-01, a start of 2019-05-01 becomes
    // 2020-01-01.
    range->start = initial ? std::clamp(initial->first, first, last) : today;
    range->end = initial ? std::clamp(initial->second, first, last) : today;
    // The days of the range on the month shown carry the container colour, so
    // the whole range is seen while its ends are picked.
    auto paintRange = [calendar, range] {
        // A null date clears every format set so far, so days that have left the range lose their
        // colour.
        calendar->setDateTextFormat(QDate(), QTextCharFormat());
        QTextCharFormat inRange;
        inRange.setBackground(Theme::current().colors().secondaryContainer);
        inRange.setForeground(Theme::current().colors().onSecondaryContainer);
        // The grid shows up to six weeks around the month.
        const QDate month(calendar->yearShown(), calendar->monthShown(), 1);
        // Only days near the shown month are formatted, so a range of many years stays cheap, but
        // each page change has to paint again. For March 2024 the window is 2024-02-23 to
        // 2024-04-19. A range wholly outside it gives `from` after `to`, and the loop does
        // nothing.
        const QDate from = std::max(range->start, month.addDays(-7));
        const QDate to = std::min(range->end, month.addDays(49));
        for (QDate d = from; d.isValid() && d <= to; d = d.addDays(1)) calendar->setDateTextFormat(d, inRange);
    };
    auto labels = [ends, range, paintRange] {
        ends->segment(0)->setText(u"开始 "_s + range->start.toString(u"yyyy-MM-dd"_s));
        ends->segment(1)->setText(u"结束 "_s + range->end.toString(u"yyyy-MM-dd"_s));
        ends->segment(0)->update();
        ends->segment(1)->update();
        paintRange();
    };
    QObject::connect(calendar, &QCalendarWidget::currentPageChanged, calendar, paintRange);
    QObject::connect(&ThemeNotifier::instance(), &ThemeNotifier::themeChanged, calendar, paintRange);
    calendar->setSelectedDate(range->start);
    labels();
    QObject::connect(ends, &SegmentedButton::selectionChanged, calendar, [calendar, range](int i) {
        calendar->setSelectedDate(i == 0 ? range->start : range->end);
    });
    // `clicked` comes from the user's mouse, so the setSelectedDate calls here do not edit the
    // range. With the start chosen, a click on 2024-03-10 gives 10 to 10 and moves on to the end;
    // a click on 03-05 then gives 5 to 10, and a further one on 03-20 gives 5 to 20.
    QObject::connect(calendar, &QCalendarWidget::clicked, calendar, [calendar, ends, range, labels](QDate day) {
        if (ends->selected() == 0) {
            // A new start begins a range of one day; its end comes next.
            range->start = range->end = day;
            // The range is written before the segment changes, as selectionChanged makes the
            // calendar select range->end.
            ends->setSelected(1);
        } else if (day < range->start) {
            // An end before the start turns the range round.
            range->end = range->start;
            range->start = day;
        } else {
            range->end = day;
        }
        labels();
    });

    auto* dialog = new AlertDialog(u"选择日期范围"_s, content);
    dialog->addAction(u"取消"_s, false);
    dialog->addAction(u"确定"_s, true);
    Route* route = showAlertDialog(context, dialog, u"/date-range-picker"_s);
    if (!route) return nullptr;
    QObject::connect(route, &Route::finished, route, [range, onPicked](const QVariant& result) {
        if (result.toBool() && onPicked) onPicked(range->start, range->end);
    });
    return route;
}

Route* showTimePickerDialog(const QWidget* context, QTime initial, std::function<void(QTime)> onPicked) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(metrics::kSpaceSm);
    auto field = [](int max, int value, const QString& name) {
        auto* box = new QSpinBox;
        box->setObjectName(name);
        box->setRange(0, max);
        // QSpinBox holds the value within its range, so an invalid QTime, whose hour and minute
        // are -1, opens as 00:00.
        box->setValue(value);
        // Each box wraps on its own: minute 59 steps to 0 without moving the hour.
        box->setWrapping(true);
        box->setAlignment(Qt::AlignCenter);
        box->setFont(Theme::current().font(TextRole::headlineSmall));
        box->setMinimumWidth(96);
        return box;
    };
    auto* hour = field(23, initial.hour(), u"timePickerHour"_s);
    auto* minute = field(59, initial.minute(), u"timePickerMinute"_s);
    row->addStretch(1);
    row->addWidget(hour);
    auto* colon = new QLabel(u":"_s);
    colon->setFont(Theme::current().font(TextRole::headlineSmall));
    row->addWidget(colon);
    row->addWidget(minute);
    row->addStretch(1);

    auto* dialog = new AlertDialog(u"选择时间"_s, content);
    dialog->addAction(u"取消"_s, false);
    dialog->addAction(u"确定"_s, true);
    Route* route = showAlertDialog(context, dialog, u"/time-picker"_s);
    if (!route) return nullptr;
    QObject::connect(route, &Route::finished, route,
                     [hour = QPointer(hour), minute = QPointer(minute), onPicked](const QVariant& result) {
                         // The ranges of the boxes make every pair a valid time. Seconds are not
                         // kept: 14:30:45, confirmed untouched, comes back as 14:30:00.
                         if (result.toBool() && hour && minute && onPicked)
                             onPicked(QTime(hour->value(), minute->value()));
                     });
    return route;
}

}  // namespace qiwu::ui
