// The birth-date picker: a sheet at the bottom of the window with "取消", a
// "公历"/"阴历" switch and "完成" above five wheels (year, month, day, hour,
// minute). Whatever calendar shows, it gives a Gregorian local moment and
// whether the lunar tab was active.
//
// Thread: UI thread. The sheet lives on the navigator's pop-up route and
// goes with it; its wheels settle on the given TimerSource.
#pragma once

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QWidget>
#include <functional>
#include <memory>

#include "utils/date_picker_model.h"
#include "utils/timer_source.h"

class QPushButton;
class QLabel;

namespace qiwu::ui {

class Route;
class WheelPicker;

struct PickerTextStyle {
    QFont font;
    QColor color;
};

struct DatePickerTheme {
    PickerTextStyle cancelStyle;  // "取消"
    PickerTextStyle doneStyle;    // "完成"; its colour also draws the switch
    PickerTextStyle itemStyle;    // wheel rows and dividers
    QColor backgroundColor;
    int containerHeight = 210;  // the wheels
    int titleHeight = 44;
    int itemHeight = 36;
};

class DatePicker : public QWidget {
    Q_OBJECT
public:
    // (moment, lunar tab active)
    using Callback = std::function<void(const QDateTime&, bool)>;

    DatePicker(const DateInitTime& init, bool isLunar, Callback onChanged, DatePickerTheme theme,
               std::shared_ptr<TimerSource> timers = TimerSource::system(), QWidget* parent = nullptr);

    // Pushes the picker on the navigator of `context` (route "/date-picker";
    // a tap on the dimmed area closes it like "取消"). "完成" closes it with
    // the moment as the route's result, then calls onConfirm once; otherwise
    // the route ends without a result and no callback runs. onChanged runs
    // after every wheel comes to rest and after every calendar switch. None
    // without a navigator.
    static Route* showDatePicker(const QWidget* context, const DateInitTime& init, bool isLunar, Callback onChanged,
                                 Callback onConfirm, const DatePickerTheme& theme,
                                 std::shared_ptr<TimerSource> timers = TimerSource::system());

    bool isLunar() const { return m_isLunar; }
    const CommonPickerModel& model() const { return *m_model; }
    QDateTime finalTime() const { return m_model->finalTime(); }

    // 0 year, 1 month, 2 day, 3 hour, 4 minute.
    WheelPicker* wheel(int column) const { return m_wheels[column]; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* doneButton() const { return m_done; }
    QPushButton* gregorianButton() const { return m_gregorian; }
    QPushButton* lunarButton() const { return m_lunar; }

    // Switches calendars as the switch does ("公历" false, "阴历" true).
    void onLunarChange(bool lunar);

Q_SIGNALS:
    void cancelled();
    void done(const QDateTime& moment, bool isLunar);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildModel(const QDateTime& moment);
    void wheelRowSelected(int column, int row);
    void refreshScrollOffset();
    void notifyDateChanged();
    void styleSwitch();

    DateInitTime m_init;
    bool m_isLunar;
    Callback m_onChanged;
    DatePickerTheme m_theme;
    std::unique_ptr<CommonPickerModel> m_model;
    WheelPicker* m_wheels[5] = {};
    QPushButton* m_cancel;
    QPushButton* m_done;
    QPushButton* m_gregorian;
    QPushButton* m_lunar;
};

}  // namespace qiwu::ui
