/*
 * Lets the user choose a moment on five wheels backed by a calendar model, with a switch between a
 * Gregorian and a lunar model. A row chosen on a wheel goes into the model, which settles what the
 * dependent columns hold, and the wheels are then filled again from it; the final moment is read
 * from the model and not from the wheels. A calendar switch carries the moment over into a new
 * model. showDatePicker puts the widget on a pop-up route and turns its two signals into closing
 * that route.
 */
#include "components/date_picker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/navigator.h"
#include "components/wheel_picker.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

namespace {

constexpr double kBarrierOpacity = 0.54;
constexpr int kTitleInset = 16;

// The opacity multiplies the colour's own alpha: opaque black at 0.3 becomes rgba(0,0,0,0.3).
QString pickerRgba(const QColor& c, double opacity = 1.0) {
    return u"rgba(%1,%2,%3,%4)"_s.arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF() * opacity);
}

// A plain text button; pressed, its text drops to 30 % opacity.
QPushButton* titleButton(const QString& text, const PickerTextStyle& style, const QString& name) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setFont(style.font);
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(true);
    button->setStyleSheet(u"QPushButton { border: none; background: transparent; padding: 0; color: %1; }"
                          u"QPushButton:pressed { color: %2; }"_s.arg(pickerRgba(style.color),
                                                                      pickerRgba(style.color, 0.3)));
    return button;
}

QLabel* divider(const QString& text, const PickerTextStyle& style) {
    auto* label = new QLabel(text);
    label->setFont(style.font);
    label->setAlignment(Qt::AlignCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, style.color);
    label->setPalette(palette);
    return label;
}

}  // namespace

DatePicker::DatePicker(const DateInitTime& init, bool isLunar, Callback onChanged, DatePickerTheme theme,
                       std::shared_ptr<TimerSource> timers, QWidget* parent)
    : QWidget(parent), m_init(init), m_isLunar(isLunar), m_onChanged(std::move(onChanged)), m_theme(std::move(theme)) {
    setObjectName(u"datePicker"_s);
    buildModel(init.currentTime);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* title = new QWidget;
    title->setObjectName(u"datePickerTitle"_s);
    title->setFixedHeight(m_theme.titleHeight);
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(kTitleInset, 0, kTitleInset, 0);
    m_cancel = titleButton(u"取消"_s, m_theme.cancelStyle, u"datePickerCancel"_s);
    connect(m_cancel, &QPushButton::clicked, this, &DatePicker::cancelled);
    titleRow->addWidget(m_cancel);
    titleRow->addStretch(1);

    auto* switchBox = new QWidget;
    switchBox->setObjectName(u"datePickerSwitch"_s);
    // The attribute lets the style sheet draw the border on a plain QWidget, and the #name
    // selector keeps that border off the two buttons inside.
    switchBox->setAttribute(Qt::WA_StyledBackground);
    switchBox->setStyleSheet(u"#datePickerSwitch { border: 1px solid %1; border-radius: 8px; }"_s.arg(
        pickerRgba(m_theme.doneStyle.color)));
    auto* switchRow = new QHBoxLayout(switchBox);
    switchRow->setContentsMargins(1, 1, 1, 1);
    switchRow->setSpacing(0);
    m_gregorian = new QPushButton(u"公历"_s);
    m_gregorian->setObjectName(u"datePickerGregorian"_s);
    m_lunar = new QPushButton(u"阴历"_s);
    m_lunar->setObjectName(u"datePickerLunar"_s);
    // 28 is the 26 of the buttons plus the layout's margin of 1 above and below, which leaves the
    // border uncovered.
    switchBox->setFixedHeight(28);
    for (QPushButton* b : {m_gregorian, m_lunar}) {
        b->setMinimumSize(50, 26);
        b->setFixedHeight(26);
        b->setCursor(Qt::PointingHandCursor);
        b->setFont(m_theme.cancelStyle.font);
        switchRow->addWidget(b);
    }
    // A tap switches, also onto the tab already shown (which starts it anew).
    connect(m_gregorian, &QPushButton::clicked, this, [this] { onLunarChange(false); });
    connect(m_lunar, &QPushButton::clicked, this, [this] { onLunarChange(true); });
    titleRow->addWidget(switchBox, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    m_done = titleButton(u"完成"_s, m_theme.doneStyle, u"datePickerDone"_s);
    // The moment is read from the model at the click, so a wheel still moving counts with the row
    // it last reported.
    connect(m_done, &QPushButton::clicked, this, [this] { Q_EMIT done(finalTime(), m_isLunar); });
    titleRow->addWidget(m_done);
    column->addWidget(title);

    auto* wheels = new QWidget;
    wheels->setObjectName(u"datePickerWheels"_s);
    wheels->setFixedHeight(m_theme.containerHeight);
    auto* wheelRow = new QHBoxLayout(wheels);
    // The columns run year to minute whatever the text direction.
    wheelRow->setDirection(QBoxLayout::LeftToRight);
    wheelRow->setContentsMargins(0, 0, 0, 0);
    wheelRow->setSpacing(0);
    const QList<int> weights = CommonPickerModel::layoutProportions();
    const QStringList dividers{QString(), QString(), QString(), u":"_s};
    const QStringList names{u"year"_s, u"month"_s, u"day"_s, u"hour"_s, u"minute"_s};
    for (int i = 0; i < 5; ++i) {
        auto* wheel = new WheelPicker(m_theme.itemHeight, timers);
        wheel->setObjectName(u"datePickerWheel-"_s + names[i]);
        wheel->setTextStyle(m_theme.itemStyle.font, m_theme.itemStyle.color);
        wheel->setFixedHeight(m_theme.containerHeight);
        // rowSelected only updates the model and the columns that depend on it; onChanged waits
        // for scrollEnded, where the wheels are first set to the model again.
        connect(wheel, &WheelPicker::rowSelected, this, [this, i](int row) { wheelRowSelected(i, row); });
        connect(wheel, &WheelPicker::scrollEnded, this, [this] {
            refreshScrollOffset();
            notifyDateChanged();
        });
        m_wheels[i] = wheel;
        wheelRow->addWidget(wheel, weights[i]);
        // Five wheels have four gaps; the first three dividers are empty labels and only hour and
        // minute get a colon between them.
        if (i < 4) wheelRow->addWidget(divider(dividers[i], m_theme.itemStyle));
    }
    column->addWidget(wheels);
    setFixedHeight(m_theme.titleHeight + m_theme.containerHeight);
    refreshScrollOffset();
    styleSwitch();
}

void DatePicker::buildModel(const QDateTime& moment) {
    // Only the moment is replaced; the limits stay those given to the constructor, however often
    // the calendar is switched.
    const DateInitTime init{moment, m_init.maxTime, m_init.minTime};
    if (m_isLunar) m_model = std::make_unique<LunarPickerModel>(init);
    else m_model = std::make_unique<DatePickerModel>(init);
}

void DatePicker::onLunarChange(bool lunar) {
    // The moment is taken from the old model before buildModel replaces it. It is all that passes
    // from one calendar to the other, as a row index in one need not mean the same day in the
    // other.
    const QDateTime moment = m_model->finalTime();
    m_isLunar = lunar;
    buildModel(moment);
    refreshScrollOffset();
    styleSwitch();
    notifyDateChanged();
}

// Columns depend on those to their left: a new year refills month and day, a new month only the
// day, while day, hour and minute refill nothing. The model is updated first, so that the lists
// and indexes read after it are the new ones.
void DatePicker::wheelRowSelected(int column, int row) {
    CommonPickerModel& model = *m_model;
    auto reseat = [this](int i, int count, WheelPicker::RowText text, int row) {
        // The rows go in before the jump, as the target row belongs to the new list: going from a
        // month of 31 days to one of 28, the wheel gets 28 rows and then moves to the model's
        // current one.
        m_wheels[i]->setRows(count, std::move(text));
        m_wheels[i]->jumpToRow(row);
    };
    auto monthText = [this](int r) { return m_model->middleStringAtIndex(r); };
    auto dayText = [this](int r) { return m_model->rightStringAtIndex(r); };
    switch (column) {
    case 0:
        model.setLeftIndex(row);
        // The month and day the model kept or cut show at once.
        reseat(1, int(model.middleList().size()), monthText, model.currentMiddleIndex());
        reseat(2, int(model.rightList().size()), dayText, model.currentRightIndex());
        break;
    case 1:
        model.setMiddleIndex(row);
        reseat(2, int(model.rightList().size()), dayText, model.currentRightIndex());
        break;
    case 2:
        model.setRightIndex(row);
        break;
    case 3:
        model.setHourIndex(row);
        break;
    default:
        model.setMinuteIndex(row);
        break;
    }
}

void DatePicker::refreshScrollOffset() {
    CommonPickerModel& model = *m_model;
    // The row texts go through m_model and not through the local reference: a wheel may ask for
    // them after buildModel has put another model in place, when the reference would dangle.
    m_wheels[0]->setRows(int(model.leftList().size()), [this](int r) { return m_model->leftStringAtIndex(r); });
    m_wheels[0]->jumpToRow(model.currentLeftIndex());
    m_wheels[1]->setRows(int(model.middleList().size()), [this](int r) { return m_model->middleStringAtIndex(r); });
    m_wheels[1]->jumpToRow(model.currentMiddleIndex());
    m_wheels[2]->setRows(int(model.rightList().size()), [this](int r) { return m_model->rightStringAtIndex(r); });
    m_wheels[2]->jumpToRow(model.currentRightIndex());
    m_wheels[3]->setRows(24, [this](int r) { return m_model->hourStringAtIndex(r); });
    m_wheels[3]->jumpToRow(model.currentHourIndex());
    m_wheels[4]->setRows(60, [this](int r) { return m_model->minuteStringAtIndex(r); });
    m_wheels[4]->jumpToRow(model.currentMinuteIndex());
}

void DatePicker::notifyDateChanged() {
    if (m_onChanged) m_onChanged(m_model->finalTime(), m_isLunar);
}

void DatePicker::styleSwitch() {
    const QColor accent = m_theme.doneStyle.color;
    auto style = [&](QPushButton* b, bool active, bool left) {
        const QString corners = left ? u"border-top-left-radius: 7px; border-bottom-left-radius: 7px;"_s
                                     : u"border-top-right-radius: 7px; border-bottom-right-radius: 7px;"_s;
        b->setStyleSheet(u"QPushButton { border: none; padding: 0; min-height: 26px; %1 background: %2; color: %3; }"_s
                             .arg(corners, active ? pickerRgba(accent) : u"transparent"_s,
                                  active ? u"white"_s : pickerRgba(accent)));
        b->setChecked(active);
    };
    // setChecked has no effect on a button that is not checkable, so this comes first. A click
    // also toggles a checkable button, so pressing the active tab would uncheck it; setting both
    // states again after every switch keeps them in line with m_isLunar.
    m_gregorian->setCheckable(true);
    m_lunar->setCheckable(true);
    style(m_gregorian, !m_isLunar, true);
    style(m_lunar, m_isLunar, false);
}

void DatePicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), m_theme.backgroundColor);
}

Route* DatePicker::showDatePicker(const QWidget* context, const DateInitTime& init, bool isLunar, Callback onChanged,
                                  Callback onConfirm, const DatePickerTheme& theme,
                                  std::shared_ptr<TimerSource> timers) {
    Navigator* navigator = Navigator::of(context);
    // Returning before the picker is created means that no widget is left without an owner.
    if (!navigator) return nullptr;
    auto* picker = new DatePicker(init, isLunar, std::move(onChanged), theme, std::move(timers));
    PopupOptions options;
    options.placement = PopupOptions::Placement::bottom;
    options.scrimOpacity = kBarrierOpacity;
    Route* route = navigator->pushPopup(picker, u"/date-picker"_s, options);
    QPointer<Route> guard(route);
    connect(picker, &DatePicker::cancelled, picker, [navigator, guard] {
        // Pops only while this route exists and is on top; otherwise pop() would close whichever
        // route lies over it.
        if (guard && navigator->topRoute() == guard) navigator->pop();
    });
    connect(picker, &DatePicker::done, picker,
            [navigator, guard, onConfirm = std::move(onConfirm)](const QDateTime& moment, bool lunar) {
                // Once a first press has closed the route, a second one stops here, which keeps
                // onConfirm to a single call.
                if (!guard || navigator->topRoute() != guard) return;
                // The route is popped before onConfirm runs, so a route pushed by the callback is
                // not the one that gets popped.
                navigator->pop(moment);
                if (onConfirm) onConfirm(moment, lunar);
            });
    return route;
}

}  // namespace qiwu::ui
