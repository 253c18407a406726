// The casting input of a new liuyao reading: the moment (a Gregorian date and
// time, or the month and day in stem-branches) and the six lines (typed as
// yang-face counts, tapped, or thrown with three coins); "开始起卦" hands
// them on. It stores nothing and computes no hexagram.
//
// Thread: UI thread. Built afresh each time the page shows it, from the
// values the page kept.
#pragma once

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QRandomGenerator>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "model/yao_type.h"
#include "utils/timer_source.h"

class QLineEdit;
class QPushButton;
class QLabel;

namespace qiwu::ui {

enum class CoinState;
class AnimatedStack;
class CoinInputWidget;
class OutlinedTextField;
class SegmentedButton;
class YaoWidget;

// The way of casting: "手工" lines typed or tapped, "随机" thrown with coins.
enum class QiGuaType { manual, random };

struct LiuyaoCastInput {
    QList<YaoType> yaos = QList<YaoType>(6, YaoType::shaoyin);  // top line first
    std::optional<QDateTime> date;                                // the casting moment
    bool ganZhi = false;                                          // month and day given instead
    std::optional<QString> month;
    std::optional<QString> day;
};

class LiuyaoInputWidget : public QWidget {
    Q_OBJECT
public:
    using OnInputFinished = std::function<void(const LiuyaoCastInput&)>;
    using Clock = std::function<QDateTime()>;

    struct Options {
        std::shared_ptr<TimerSource> timers = TimerSource::system();
        QRandomGenerator* random = QRandomGenerator::system();
        Clock clock;  // the current local time; the system clock when empty
    };

    LiuyaoInputWidget(const LiuyaoCastInput& input, OnInputFinished onInputFinished, Options options,
                      QWidget* parent = nullptr);
    LiuyaoInputWidget(const LiuyaoCastInput& input, OnInputFinished onInputFinished, QWidget* parent = nullptr)
        : LiuyaoInputWidget(input, std::move(onInputFinished), Options{}, parent) {}

    // What "开始起卦" would hand on now (lines, flag, and moment or texts).
    LiuyaoCastInput current() const;
    QiGuaType qiGuaType() const { return m_qiGuaType; }
    QDateTime selectedDate() const;

    // Parts, for tests and the page.
    SegmentedButton* momentSelector() const { return m_momentSelector; }
    SegmentedButton* qiGuaSelector() const { return m_qiGuaSelector; }
    QPushButton* dateButton() const { return m_dateButton; }
    QPushButton* timeButton() const { return m_timeButton; }
    OutlinedTextField* monthField() const { return m_monthField; }
    OutlinedTextField* dayField() const { return m_dayField; }
    QLineEdit* countField() const { return m_countEdit; }
    CoinInputWidget* coinInput() const { return m_coins; }
    YaoWidget* lineBar(int index) const { return m_bars.value(index); }
    QPushButton* startButton() const { return m_start; }

    // Checks the gan-zhi fields and shows their messages; true when both hold.
    bool validateGanZhi();
    // In "手工", the lines past the typed counts are untouched (or nothing is
    // typed); else the field says so.
    bool validateCounts();
    // What "开始起卦" does: checks the fields and, when they hold, hands the
    // reading on.
    void start();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setGanZhi(bool ganZhi);
    void setQiGuaType(QiGuaType type);
    void resetLines();
    void setLine(int index, YaoType type);
    void onCountsEdited(const QString& text);
    void onCoinFlipDone(const QList<CoinState>& faces, int lineIndex);
    void pickDate();
    void pickTime();
    void showMoment();
    void placeGanZhiForm();

    OnInputFinished m_onFinished;
    Options m_options;
    mutable std::optional<QDateTime> m_selectedDate;
    bool m_ganZhi = false;
    QString m_month;
    QString m_day;
    QiGuaType m_qiGuaType = QiGuaType::manual;
    QList<YaoType> m_yaos;

    SegmentedButton* m_momentSelector;
    AnimatedStack* m_momentStack;
    QPushButton* m_dateButton;
    QPushButton* m_timeButton;
    QWidget* m_ganZhiForm;
    OutlinedTextField* m_monthField;
    OutlinedTextField* m_dayField;
    SegmentedButton* m_qiGuaSelector;
    AnimatedStack* m_castStack;
    QWidget* m_countRow;
    OutlinedTextField* m_countField;
    QLineEdit* m_countEdit;
    CoinInputWidget* m_coins = nullptr;
    QList<YaoWidget*> m_bars;
    QPushButton* m_start;
};

}  // namespace qiwu::ui
