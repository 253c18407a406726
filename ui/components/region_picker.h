// The birthplace picker: a sheet at the bottom of the window with three
// wheels, province, city and district, over the birthplace tree that the
// longitude lookup reads, so every name it offers is one the lookup knows.
// It opens at a remembered district code (or a province code).
//
// Thread: UI thread. The sheet lives on the navigator's pop-up route; the
// tree is shared and never changes.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "utils/regoin_search.h"
#include "utils/timer_source.h"

class QPushButton;

namespace qiwu::ui {

class Route;
class WheelPicker;

// What the picker gives back: the chosen district's code and the names of
// the three levels ("" for a level the chosen place does not have).
struct RegionPick {
    QString code;
    QString province;
    QString city;
    QString area;
};

class RegionPicker : public QWidget {
    Q_OBJECT
public:
    // Opens at the place with `startCode` (its province, city and district),
    // else at the first province.
    RegionPicker(std::shared_ptr<const District> tree, const QString& startCode,
                 std::shared_ptr<TimerSource> timers = TimerSource::system(), QWidget* parent = nullptr);

    // Loads the tree (without blocking), then pushes the picker on the
    // navigator of `context` as the route "/region-picker". `onResult` gets
    // the chosen place after "确定", none after "取消" or a tap beside the
    // sheet. A tree that cannot be loaded is said in a snack bar.
    static void show(QWidget* context, const QString& startCode,
                     std::function<void(std::optional<RegionPick>)> onResult,
                     std::shared_ptr<TimerSource> timers = TimerSource::system());

    // The place the wheels show now.
    RegionPick current() const;
    // 0 province, 1 city, 2 district.
    WheelPicker* wheel(int column) const { return m_wheels[column]; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* confirmButton() const { return m_confirm; }

Q_SIGNALS:
    void cancelled();
    void confirmed(const RegionPick& pick);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const District* province() const;
    const District* city() const;
    const District* area() const;
    void showLevel(int column, int row);

    std::shared_ptr<const District> m_tree;
    int m_rows[3] = {0, 0, 0};
    WheelPicker* m_wheels[3] = {};
    QPushButton* m_cancel;
    QPushButton* m_confirm;
};

}  // namespace qiwu::ui
