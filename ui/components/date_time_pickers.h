// The date picker and the time picker as dialogs on the navigator: a month
// calendar, or hour and minute fields, with "取消" and "确定".
//
// Thread: UI thread.
#pragma once

#include <QDate>
#include <QTime>
#include <functional>

namespace qiwu::ui {

class Route;

// Offers the days from `first` to `last` with `initial` chosen; `onPicked`
// runs with the confirmed day (not when cancelled or dismissed). The dialog's
// route (name "/date-picker") or none without a navigator.
Route* showDatePickerDialog(const QWidget* context, QDate initial, QDate first, QDate last,
                            std::function<void(QDate)> onPicked);

// Offers hour and minute with `initial` chosen; `onPicked` runs with the
// confirmed time (seconds 0). Route name "/time-picker".
Route* showTimePickerDialog(const QWidget* context, QTime initial, std::function<void(QTime)> onPicked);

}  // namespace qiwu::ui
