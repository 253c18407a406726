// The birth-data form of a bazi case: name, gender, true solar time with a
// birthplace picked from the region tree or a typed longitude, the birth
// moment (a date picker the page opens, or the dice for a random one) and its
// lunar reading, and "开始排盘". It reads and writes the case being entered
// only through baziCreateProvider of the container it is given, so a page
// whose container overrides that holder (a saved case, the assistant's chart)
// edits its own record.
//
// Thread: UI thread. The container must outlive the form.
#pragma once

#include <QDateTime>
#include <QRandomGenerator>
#include <QWidget>
#include <functional>
#include <memory>

#include "components/frame_animation.h"
#include "model/bazi.h"
#include "utils/timer_source.h"

class QLabel;
class QPushButton;

namespace qiwu {
class ProviderContainer;
}

namespace qiwu::ui {

class AnimatedStack;
class OutlinedTextField;
class SegmentedButton;
class SwitchButton;

class BaziInputWidget : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::shared_ptr<TimerSource> timers = TimerSource::system();  // dice, transitions, picker wheels
        QRandomGenerator* random = QRandomGenerator::global();        // the dice's moments
        std::function<QDateTime()> clock;  // the local time now; the system clock when empty
    };

    // The longitude a birthplace gets when the tree has none for it.
    static constexpr double kDefaultLongitude = 116.3683244;
    // How long the dice spins before its moment is set.
    static constexpr int kDiceMs = 200;

    // `onSelectDate` opens the birth-date picker; `onStart` shows the chart.
    BaziInputWidget(ProviderContainer& container, std::function<void()> onSelectDate, std::function<void()> onStart,
                    Options options, QWidget* parent = nullptr);

    // The place to birth mode: false picks a birthplace, true types a longitude.
    bool inputLongitude() const { return m_inputLongitude; }
    QString lastAreaId() const { return m_lastAreaId; }
    int diceTurns() const { return m_diceTurns; }

    // Checks the fields and shows their messages; true when all hold.
    bool validate();
    // As "开始排盘".
    void start();

    OutlinedTextField* nameField() const { return m_name; }
    SegmentedButton* genderSelector() const { return m_gender; }
    SwitchButton* solarSwitch() const { return m_solar; }
    SegmentedButton* placeModeSelector() const { return m_placeMode; }
    QPushButton* regionButton() const { return m_region; }
    QLabel* regionError() const { return m_regionError; }
    OutlinedTextField* longitudeField() const { return m_longitude; }
    QPushButton* dateButton() const { return m_date; }
    QPushButton* diceButton() const { return m_dice; }
    QPushButton* lunarButton() const { return m_lunar; }
    QWidget* lunarRow() const { return m_lunarRow; }
    QWidget* solarBlock() const;
    QPushButton* startButton() const { return m_start; }

    // Applies a birthplace as the region picker's "确定" does.
    void applyRegion(const QString& code, const QString& area, const QString& city);

private:
    void show(const Bazi& record);
    void setInputLongitude(bool typed);
    void pickRegion();
    void rollDice();
    QDateTime now() const;

    ProviderContainer& m_container;
    std::function<void()> m_onSelectDate;
    std::function<void()> m_onStart;
    Options m_options;
    bool m_inputLongitude = false;
    QString m_lastAreaId;
    int m_diceTurns = 0;
    double m_diceAngle = 0;
    FrameAnimation m_diceSpin;
    std::unique_ptr<TimerHandle> m_diceTimer;

    OutlinedTextField* m_name;
    SegmentedButton* m_gender;
    SwitchButton* m_solar;
    AnimatedStack* m_solarStack;
    SegmentedButton* m_placeMode;
    AnimatedStack* m_placeStack;
    QPushButton* m_region;
    QLabel* m_regionError;
    OutlinedTextField* m_longitude;
    QPushButton* m_date;
    QPushButton* m_dice;
    AnimatedStack* m_lunarStack;
    QWidget* m_lunarRow;
    QPushButton* m_lunar;
    QPushButton* m_start;
};

}  // namespace qiwu::ui
