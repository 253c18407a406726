// The date picker, the date-range picker and the time picker as dialogs on
// the navigator: a month calendar, or hour and minute fields, with "取消"
// and "确定".
//
// Thread: UI thread.
#pragma once

#include <QDate>
#include <QTime>
#include <functional>
#include <optional>
#include <utility>

namespace qiwu::ui {

class Route;

// Offers the days from `first` to `last` with `initial` chosen; `onPicked`
// runs with the confirmed day (not when cancelled or dismissed). The dialog's
// route (name "/date-picker") or none without a navigator.
Route* showDatePickerDialog(const QWidget* context, QDate initial, QDate first, QDate last,
                            std::function<void(QDate)> onPicked);

// Offers a range of days from `first` to `last`: "开始" and "结束" above one
// month calendar, a picked start beginning a one-day range and a picked end
// before the start turning the range round; `initial` is shown first (today
// when none). `onPicked` runs with the confirmed first and last day (not
// when cancelled or dismissed). Route name "/date-range-picker".
Route* showDateRangePickerDialog(const QWidget* context, std::optional<std::pair<QDate, QDate>> initial, QDate first,
                                 QDate last, std::function<void(QDate, QDate)> onPicked);

// Offers hour and minute with `initial` chosen; `onPicked` runs with the
// confirmed time (seconds 0). Route name "/time-picker".
Route* showTimePickerDialog(const QWidget* context, QTime initial, std::function<void(QTime)> onPicked);

}  // namespace qiwu::ui
