#include "components/date_time_pickers.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVariant>

#include "components/alert_dialog.h"
#include "components/button_variant.h"
#include "components/navigator.h"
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
    calendar->setSelectedDate(initial);
    calendar->setMinimumSize(320, 280);

    auto* dialog = new AlertDialog(u"选择日期"_s, calendar);
    dialog->addAction(u"取消"_s, false);
    dialog->addAction(u"确定"_s, true);
    Route* route = showAlertDialog(context, dialog, u"/date-picker"_s);
    if (!route) return nullptr;
    QObject::connect(route, &Route::finished, route, [calendar = QPointer(calendar), onPicked](const QVariant& result) {
        if (result.toBool() && calendar && onPicked) onPicked(calendar->selectedDate());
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
        box->setValue(value);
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
                         if (result.toBool() && hour && minute && onPicked)
                             onPicked(QTime(hour->value(), minute->value()));
                     });
    return route;
}

}  // namespace qiwu::ui
