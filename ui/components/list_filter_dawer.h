// The side drawer in which the user sets the filter and sort options of one
// case list: ranges of the case date and of the creation date, and which
// key sorts first in which direction. Its choices are working copies until
// "确定" puts them into the list's options; "重置" only resets the copies.
//
// Thread: UI thread. The container must outlive the drawer.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "model/filter_option_model.h"

class QPushButton;

namespace qiwu {
class ProviderContainer;
}

namespace qiwu::ui {

class Route;
class SegmentedButton;

class ListFilterDrawer : public QWidget {
    Q_OBJECT
public:
    // `onConfirmed` runs after "确定" has replaced the options (the qimen
    // list queries again there); `today` gives the last day of the creation
    // date picker.
    ListFilterDrawer(ProviderContainer& container, FilterOptionType type, std::function<void()> onConfirmed = {},
                     std::function<QDate()> today = &QDate::currentDate, QWidget* parent = nullptr);

    QPushButton* dateRangeButton() const { return m_dateButton; }
    QPushButton* createdAtRangeButton() const { return m_createdButton; }
    SegmentedButton* dateOrder() const { return m_dateOrder; }
    SegmentedButton* createdAtOrder() const { return m_createdOrder; }
    QPushButton* resetButton() const { return m_reset; }
    QPushButton* confirmButton() const { return m_confirm; }
    // The working copies, as "确定" would store them.
    FilterOptionModel working() const { return m_working; }

private:
    void showWorking();
    void pickRange(bool caseDate);
    void confirm();

    ProviderContainer& m_container;
    FilterOptionModel m_working;
    std::function<void()> m_onConfirmed;
    std::function<QDate()> m_today;
    QPushButton* m_dateButton;
    QPushButton* m_createdButton;
    SegmentedButton* m_dateOrder;
    SegmentedButton* m_createdOrder;
    QPushButton* m_reset;
    QPushButton* m_confirm;
};

// Opens the drawer at the end edge over the navigator of `context`; its
// route (named "/list-filter"), or none without a navigator.
Route* openListFilterDrawer(const QWidget* context, ProviderContainer& container, FilterOptionType type,
                            std::function<void()> onConfirmed = {});

}  // namespace qiwu::ui
