/*
 * Collects a moment and six lines for a liuyao cast and hands them to a callback when the start
 * button is pressed. The moment is either a date and time or a typed month and day; switching
 * between the two leaves both sets of values in place. Typed counts, taps on the bars and coin
 * throws reach the lines through setLine, which keeps m_yaos and the drawn bars equal. Index 0 of
 * m_yaos is the top line and index 5 the bottom one, while typed counts run from the bottom up.
 * start() checks the input first and passes on current() if nothing is wrong.
 */
#include "components/liuyao_input_widget.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QValidator>
#include <QVBoxLayout>
#include <QWindow>

#include "components/animated_stack.h"
#include "components/button_variant.h"
#include "components/coin_input_widget.h"
#include "components/date_time_pickers.h"
#include "components/outlined_text_field.h"
#include "components/segmented_button.h"
#include "components/theme.h"
#include "components/vek_card.h"
#include "components/yao_widget.h"
#include "service/liuyao_chart.h"
#include "utils/ganzhi.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

namespace {

// Serves both as the placeholder of the count field and as its error text in validateCounts().
const QString kLiuyaoCountHint = QStringLiteral("输入6位阳面数，范围0-3");

constexpr int kMomentSwitchMs = 300;
constexpr int kCastSwitchMs = 200;
constexpr int kLineBarWidth = 120;
// Share of the window's width, not of this widget's, that the two 干支 fields may take together; see
// placeGanZhiForm().
constexpr double kGanZhiFormShare = 0.618;
const QDate kFirstPickableDate(1, 1, 1);
const QDate kLastPickableDate(2200, 1, 1);

const QStringList& lineLabels() {
    static const QStringList labels{u"六爻"_s, u"五爻"_s, u"四爻"_s, u"三爻"_s, u"二爻"_s, u"初爻"_s};
    return labels;
}

// Keeps the digits 0 to 3 of whatever is typed or pasted, at most six of them.
class CountValidator : public QValidator {
public:
    using QValidator::QValidator;
    // Repairs the input in place and then accepts it, so unwanted characters vanish instead of the
    // whole edit being refused. The cursor moves back by the characters dropped before it:
    // "1a4203" with the cursor at 3 becomes "1203" with the cursor at 1, as only the 1 was kept in
    // front of it.
    State validate(QString& input, int& pos) const override {
        QString kept;
        int keptBeforeCursor = 0;
        for (int i = 0; i < input.size(); ++i) {
            const QChar c = input[i];
            if (c < u'0' || c > u'3' || kept.size() == 6) continue;
            kept.append(c);
            if (i < pos) ++keptBeforeCursor;
        }
        // Text that needed no repair leaves pos as the caller set it.
        if (kept != input) {
            input = kept;
            pos = keptBeforeCursor;
        }
        return Acceptable;
    }
};

QLabel* formRowLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setFont(Theme::current().font(TextRole::titleSmall));
    return label;
}

// With an owner the layout is installed on that widget; without one it has no parent yet, and the
// caller must add it to another layout.
QHBoxLayout* formRow(QWidget* owner = nullptr) {
    auto* layout = owner ? new QHBoxLayout(owner) : new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(metrics::kSpaceLg);
    return layout;
}

// A completer's pop-up takes every mouse press while it is open, and one
// outside it only closes it: the press is lost (whether Qt hands it on
// depends on the platform and its pointer grab), so a click on the next
// field leaves the focus, and the keys typed next, in this one. Here the
// pop-up closes and the press goes on to whatever lies under the pointer,
// which takes the focus and the release that follows as from any click.
class SuggestionsClickThrough : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning false lets the pop-up handle the event itself, as for a press on a suggestion;
    // returning true ends it here.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick) return false;
        auto* popup = static_cast<QWidget*>(watched);
        const auto* press = static_cast<QMouseEvent*>(event);
        if (popup->rect().contains(press->position().toPoint())) return false;
        const QPointF global = press->globalPosition();
        // Hidden before the lookup, since widgetAt() could otherwise find the pop-up instead of
        // what it covers.
        popup->hide();
        QWidget* under = QApplication::widgetAt(global.toPoint());
        QWindow* window = under ? under->window()->windowHandle() : nullptr;
        // No window of this application lies under the pointer, so the press has done its work by
        // closing the pop-up.
        if (!window) return true;
        const QPointF local = window->mapFromGlobal(global);
        // Sent to the window rather than to the widget found, so that Qt picks the receiver and
        // moves the focus by its usual rules. A double click is also passed on as a plain press,
        // because the field below has not seen a first one.
        QMouseEvent again(QEvent::MouseButtonPress, local, local, global, press->button(), press->buttons(),
                          press->modifiers(), press->pointingDevice());
        QCoreApplication::sendEvent(window, &again);
        return true;
    }
};

OutlinedTextField* ganZhiField(const QString& hint, const QString& suffix, const QStringList& suggestions,
                               const QString& name) {
    auto* field = new OutlinedTextField;
    field->setObjectName(name);
    field->setHintText(hint);
    auto* unit = new QLabel(suffix);
    unit->setFont(Theme::current().font(TextRole::bodyLarge));
    unit->setContentsMargins(0, 0, metrics::kSpaceSm, 0);
    field->setTrailingWidget(unit);
    // The completer belongs to the field and the click filter to the completer, so both go when
    // the field goes.
    auto* completer = new QCompleter(suggestions, field);
    // What is typed may match any part of a suggestion, so a day can be found by its second
    // character as well as its first.
    completer->setFilterMode(Qt::MatchContains);
    completer->setCaseSensitivity(Qt::CaseSensitive);
    completer->setModelSorting(QCompleter::UnsortedModel);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    completer->setMaxVisibleItems(8);
    field->lineEdit()->setCompleter(completer);
    // After the completer's own filter, so this one sees a press first; Qt's
    // own hand-on, where a platform has it, would deliver the press twice.
    QAbstractItemView* popup = completer->popup();
    popup->setAttribute(Qt::WA_NoMouseReplay);
    popup->installEventFilter(new SuggestionsClickThrough(completer));
    field->setMinimumWidth(0);
    return field;
}

}  // namespace

// Missing options are filled in first, because the stacks built below take the timers and
// showMoment() at the end may read the clock.
LiuyaoInputWidget::LiuyaoInputWidget(const LiuyaoCastInput& input, OnInputFinished onInputFinished, Options options,
                                     QWidget* parent)
    : QWidget(parent), m_onFinished(std::move(onInputFinished)), m_options(std::move(options)) {
    setObjectName(u"liuyaoInput"_s);
    if (!m_options.clock) m_options.clock = [] { return QDateTime::currentDateTime(); };
    if (!m_options.timers) m_options.timers = TimerSource::system();
    if (!m_options.random) m_options.random = QRandomGenerator::system();
    m_selectedDate = input.date;
    m_ganZhi = input.ganZhi;
    m_month = input.month.value_or(QString());
    m_day = input.day.value_or(QString());
    // Any list that does not hold exactly six lines is replaced as a whole by six 少阴, so indexes 0
    // to 5 are valid everywhere below.
    m_yaos = input.yaos.size() == 6 ? input.yaos : QList<YaoType>(6, YaoType::shaoyin);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Card 1: the moment.
    auto* moment = new QWidget;
    auto* momentColumn = new QVBoxLayout(moment);
    momentColumn->setContentsMargins(0, 0, 0, 0);
    momentColumn->setSpacing(metrics::kSpaceLg);
    QHBoxLayout* modeRow = formRow();
    modeRow->addWidget(formRowLabel(u"时令"_s));
    m_momentSelector = new SegmentedButton({u"公历"_s, u"干支"_s}, m_ganZhi ? 1 : 0);
    m_momentSelector->setObjectName(u"momentSelector"_s);
    connect(m_momentSelector, &SegmentedButton::selectionChanged, this, [this](int i) { setGanZhi(i == 1); });
    modeRow->addWidget(m_momentSelector);
    modeRow->addStretch(1);
    momentColumn->addLayout(modeRow);

    // The pages must be added in the order of the selector's segments, 公历 as 0 and 干支 as 1, since
    // setGanZhi() uses the same index for both.
    m_momentStack = new AnimatedStack(AnimatedStack::Transition::scale, kMomentSwitchMs, m_options.timers);
    auto* gregorian = new QWidget;
    gregorian->setObjectName(u"gregorianRow"_s);
    QHBoxLayout* gregorianRow = formRow(gregorian);
    gregorianRow->addWidget(formRowLabel(u"公历"_s));
    m_dateButton = makeButton(QString(), ButtonVariant::tonal);
    m_dateButton->setObjectName(u"dateButton"_s);
    connect(m_dateButton, &QPushButton::clicked, this, &LiuyaoInputWidget::pickDate);
    gregorianRow->addWidget(m_dateButton);
    m_timeButton = makeButton(QString(), ButtonVariant::tonal);
    m_timeButton->setObjectName(u"timeButton"_s);
    connect(m_timeButton, &QPushButton::clicked, this, &LiuyaoInputWidget::pickTime);
    gregorianRow->addWidget(m_timeButton);
    gregorianRow->addStretch(1);
    m_momentStack->addWidget(gregorian);

    auto* ganZhiRowWidget = new QWidget;
    ganZhiRowWidget->setObjectName(u"ganZhiRow"_s);
    QHBoxLayout* ganZhiRow = formRow(ganZhiRowWidget);
    ganZhiRow->addWidget(formRowLabel(u"干支"_s), 0, Qt::AlignTop | Qt::AlignLeft);
    m_ganZhiForm = new QWidget;
    m_ganZhiForm->setObjectName(u"ganZhiForm"_s);
    QHBoxLayout* form = formRow(m_ganZhiForm);
    form->setSpacing(metrics::kSpaceSm);
    m_monthField = ganZhiField(u"地支月份"_s, u"月"_s, ganzhi::dizhiMonths(), u"monthField"_s);
    m_monthField->setText(m_month);
    // Connected after the initial setText, as m_month already holds that text. From here on the
    // member follows each edit, and validation and current() read the member, not the field.
    connect(m_monthField->lineEdit(), &QLineEdit::textChanged, this, [this](const QString& t) { m_month = t; });
    form->addWidget(m_monthField, 1);
    m_dayField = ganZhiField(u"干支日期"_s, u"日"_s, ganzhi::ganzhiDays(), u"dayField"_s);
    m_dayField->setText(m_day);
    connect(m_dayField->lineEdit(), &QLineEdit::textChanged, this, [this](const QString& t) { m_day = t; });
    form->addWidget(m_dayField, 1);
    ganZhiRow->addWidget(m_ganZhiForm, 0, Qt::AlignTop | Qt::AlignLeft);
    ganZhiRow->addStretch(1);
    m_momentStack->addWidget(ganZhiRowWidget);
    m_momentStack->setCurrentIndex(m_ganZhi ? 1 : 0, false);
    momentColumn->addWidget(m_momentStack);
    column->addWidget(new VekCard(moment, QMargins(16, 16, 16, 16)));

    // Card 2: the lines.
    auto* lines = new QWidget;
    auto* linesColumn = new QVBoxLayout(lines);
    linesColumn->setContentsMargins(0, 0, 0, 0);
    linesColumn->setSpacing(metrics::kSpaceSm);
    QHBoxLayout* wayRow = formRow();
    wayRow->addWidget(formRowLabel(u"起卦方式"_s));
    m_qiGuaSelector = new SegmentedButton({u"手工"_s, u"随机"_s}, 0);
    m_qiGuaSelector->setObjectName(u"qiGuaSelector"_s);
    connect(m_qiGuaSelector, &SegmentedButton::selectionChanged, this,
            [this](int i) { setQiGuaType(i == 1 ? QiGuaType::random : QiGuaType::manual); });
    wayRow->addWidget(m_qiGuaSelector);
    wayRow->addStretch(1);
    linesColumn->addLayout(wayRow);

    m_castStack = new AnimatedStack(AnimatedStack::Transition::scale, kCastSwitchMs, m_options.timers);
    m_countRow = new QWidget;
    m_countRow->setObjectName(u"countRow"_s);
    QHBoxLayout* countRow = formRow(m_countRow);
    countRow->addWidget(formRowLabel(u"阳面数"_s));
    auto* countField = new OutlinedTextField;
    countField->setObjectName(u"countField"_s);
    countField->setHintText(kLiuyaoCountHint);
    m_countField = countField;
    m_countEdit = countField->lineEdit();
    m_countEdit->setMaxLength(6);
    // The length limit does not look at which characters are entered; the validator does, for
    // pasted text too.
    m_countEdit->setValidator(new CountValidator(m_countEdit));
    m_countEdit->setInputMethodHints(Qt::ImhDigitsOnly);
    connect(m_countEdit, &QLineEdit::textChanged, this, &LiuyaoInputWidget::onCountsEdited);
    countRow->addWidget(countField, 1);
    m_castStack->addWidget(m_countRow);
    m_castStack->addWidget(new QWidget);  // the coins take this place in "随机"
    linesColumn->addWidget(m_castStack);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(metrics::kSpaceLg);
    grid->setVerticalSpacing(0);
    // Rows run from the top line down: i = 0 is 六爻 and i = 5 is 初爻, the same index that m_yaos and
    // m_bars use.
    for (int i = 0; i < 6; ++i) {
        grid->addWidget(formRowLabel(lineLabels()[i]), i, 0);
        auto* bar = new YaoWidget(m_yaos[i], kLineBarWidth, false, false, [this, i](YaoType next) {
            setLine(i, next);
            // The typed counts follow the tapped lines, bottom line first.
            QString digits;
            for (int k = 5; k >= 0; --k) digits.append(QChar(u'0' + yangCountOf(m_yaos[k])));
            // If the text changes, onCountsEdited() runs and sets the lines again from these
            // digits. With six digits in the field, validateCounts() has no untyped line left to
            // object to.
            m_countEdit->setText(digits);
        });
        bar->setObjectName(u"lineBar-"_s + QString::number(i));
        m_bars.append(bar);
        grid->addWidget(bar, i, 1);
    }
    grid->setColumnStretch(2, 1);
    linesColumn->addLayout(grid);
    column->addWidget(new VekCard(lines));

    column->addSpacing(metrics::kSpaceLg);
    m_start = makeButton(u"开始起卦"_s, ButtonVariant::filled);
    m_start->setObjectName(u"startButton"_s);
    connect(m_start, &QPushButton::clicked, this, &LiuyaoInputWidget::start);
    column->addWidget(m_start, 0, Qt::AlignHCenter);
    column->addSpacing(metrics::kSpaceLg);
    column->addStretch(1);

    // Needs the date and time buttons to exist. If the input had no date, this call also fixes the
    // moment at the time of construction.
    showMoment();
}

// Reads the clock at most once, when no date was given, and keeps the result. The buttons, the
// pickers and the finished cast therefore speak of the same moment even if the user takes minutes
// to fill in the lines.
QDateTime LiuyaoInputWidget::selectedDate() const {
    if (!m_selectedDate) m_selectedDate = m_options.clock();
    return *m_selectedDate;
}

LiuyaoCastInput LiuyaoInputWidget::current() const {
    LiuyaoCastInput out;
    out.yaos = m_yaos;
    out.ganZhi = m_ganZhi;
    // Only the values of the chosen mode are filled in; those of the other mode stay at their
    // defaults in the result, though the widget still holds them.
    if (m_ganZhi) {
        out.month = m_month;
        out.day = m_day;
    } else {
        out.date = selectedDate();
    }
    return out;
}

void LiuyaoInputWidget::showMoment() {
    const QDateTime at = selectedDate();
    m_dateButton->setText(at.toString(u"yyyy-MM-dd"_s));
    m_timeButton->setText(at.toString(u"HH:mm"_s));
}

// Brings flag, selector and page to the same mode. The date and the typed month and day are not
// touched, so switching there and back loses nothing.
void LiuyaoInputWidget::setGanZhi(bool ganZhi) {
    m_ganZhi = ganZhi;
    m_momentSelector->setSelected(ganZhi ? 1 : 0);
    m_momentStack->setCurrentIndex(ganZhi ? 1 : 0);
    placeGanZhiForm();
}

// Starts the lines afresh for the chosen way of casting: all six go back to 少阴, whichever way was
// used before.
void LiuyaoInputWidget::setQiGuaType(QiGuaType type) {
    m_qiGuaType = type;
    m_qiGuaSelector->setSelected(type == QiGuaType::random ? 1 : 0);
    resetLines();
    // The typed counts describe lines that are gone now.
    m_countEdit->clear();
    if (type == QiGuaType::random) {
        // A fresh coin control each time: throw 1, not spinning.
        m_coins = new CoinInputWidget([this](const QList<CoinState>& faces, int index) { onCoinFlipDone(faces, index); },
                                      [this] { resetLines(); }, m_options.timers, m_options.random);
        // The coins are put in place before their page is turned to; on the way back the order is
        // reversed, so the page being replaced is no longer the current one.
        m_castStack->replaceWidget(1, m_coins);
        m_castStack->setCurrentIndex(1);
    } else {
        m_castStack->setCurrentIndex(0);
        // The coin control goes, and its timers with it.
        m_castStack->replaceWidget(1, new QWidget);
        m_coins = nullptr;
    }
    // While coins decide the lines, a tap on a bar must not change them.
    for (YaoWidget* bar : m_bars) bar->setReadOnly(type == QiGuaType::random);
}

void LiuyaoInputWidget::resetLines() {
    for (int i = 0; i < 6; ++i) setLine(i, YaoType::shaoyin);
}

// Every change to a line after construction goes through here; writing to m_yaos alone would leave
// the bar showing the old type. The index is not checked, so callers must keep it within 0 to 5.
void LiuyaoInputWidget::setLine(int index, YaoType type) {
    m_yaos[index] = type;
    m_bars[index]->setType(type);
}

// Runs on typing, and also when a tapped bar rewrites the text or the field is cleared. With "13"
// the 1 goes to index 5, the bottom line, and the 3 to index 4, the second from the bottom.
void LiuyaoInputWidget::onCountsEdited(const QString& text) {
    m_countField->setErrorText(QString());
    // The first digit is the bottom line; lines past the text keep their type.
    for (int i = 0; i < text.size() && i < 6; ++i) {
        // A character that stands for no line type is passed over and its line stays as it was.
        if (const auto type = yaoTypeFromYangCount(text[i].unicode() - u'0')) setLine(5 - i, *type);
    }
}

// lineIndex is used as the m_yaos index unchanged, so 5 means the bottom line. A report without
// exactly three coins, or for a line outside 0 to 5, is ignored.
void LiuyaoInputWidget::onCoinFlipDone(const QList<CoinState>& faces, int lineIndex) {
    if (faces.size() == 3 && lineIndex >= 0 && lineIndex < 6) setLine(lineIndex, yaoTypeOfCoins(faces));
}

void LiuyaoInputWidget::pickDate() {
    const QDateTime at = selectedDate();
    showDatePickerDialog(this, at.date(), kFirstPickableDate, kLastPickableDate,
                         [self = QPointer(this)](QDate picked) {
                             if (!self) return;
                             // Read again rather than captured, so the new date is joined to the
                             // time that holds when the pick arrives.
                             const QDateTime at = self->selectedDate();
                             // Picking the same day again leaves the moment whole, seconds
                             // included. A different day drops them: 14:35:27 becomes 14:35:00 on
                             // the new date.
                             if (picked == at.date()) return;
                             self->m_selectedDate = QDateTime(picked, QTime(at.time().hour(), at.time().minute()));
                             self->showMoment();
                         });
}

void LiuyaoInputWidget::pickTime() {
    const QDateTime at = selectedDate();
    showTimePickerDialog(this, QTime(at.time().hour(), at.time().minute()), [self = QPointer(this)](QTime picked) {
        if (!self) return;
        const QDateTime at = self->selectedDate();
        // The picker works in hours and minutes, so an unchanged pick is recognised by these two
        // and keeps the seconds.
        if (picked.hour() == at.time().hour() && picked.minute() == at.time().minute()) return;
        self->m_selectedDate = QDateTime(at.date(), QTime(picked.hour(), picked.minute()));
        self->showMoment();
    });
}

// Checks both fields before answering, so that two mistakes are shown at once. A field that is in
// order gets an empty error text, which removes the message of an earlier attempt.
bool LiuyaoInputWidget::validateGanZhi() {
    QString monthError;
    if (m_month.isEmpty()) monthError = u"地支月份不能为空"_s;
    else if (!liuyao_chart::isMonthText(m_month)) monthError = u"地支月份不正确"_s;
    QString dayError;
    if (m_day.isEmpty()) dayError = u"干支日期不能为空"_s;
    else if (!liuyao_chart::isDayText(m_day)) dayError = u"干支日期不正确"_s;
    m_monthField->setErrorText(monthError);
    m_dayField->setErrorText(dayError);
    return monthError.isEmpty() && dayError.isEmpty();
}

bool LiuyaoInputWidget::validateCounts() {
    // Lines past the typed digits count as untouched (少阴, the digit 2). One
    // that is something else was set by digits since deleted: the chart would
    // not be the one the field shows.
    const qsizetype typed = m_countEdit->text().size();
    bool stale = false;
    // An empty field says nothing about the lines: those handed to the constructor were never
    // typed and must pass. Coin throws do not use the field at all.
    if (m_qiGuaType == QiGuaType::manual && typed > 0) {
        // Example: after "13" is cut back to "1", typed is 1 and index 4 still holds the type of
        // the digit 3, so the cast is held back until a second digit is typed or the line is
        // tapped.
        for (qsizetype i = typed; i < 6; ++i) stale = stale || m_yaos[5 - i] != YaoType::shaoyin;
    }
    m_countField->setErrorText(stale ? kLiuyaoCountHint : QString());
    return !stale;
}

void LiuyaoInputWidget::start() {
    // Evaluated before the 干支 check can return, so errors in both cards appear after a single
    // press.
    const bool countsHold = validateCounts();
    if (m_ganZhi && !validateGanZhi()) return;
    if (!countsHold) return;
    if (m_onFinished) m_onFinished(current());
}

// Takes the window's share, but at most 80 pixels less than this widget and at least 160. In a
// window 1000 wide, a widget of 900 gives min(618, 820) = 618, one of 300 gives 220, and one of
// 200 would give 120 and is raised to 160.
void LiuyaoInputWidget::placeGanZhiForm() {
    if (!window()) return;
    const int share = int(window()->width() * kGanZhiFormShare);
    m_ganZhiForm->setFixedWidth(std::max(160, std::min(share, width() - 80)));
}

void LiuyaoInputWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeGanZhiForm();
}

// The form depends on the window's width, and the widget may have been put into another window
// since its last resize, so it is measured again on showing.
void LiuyaoInputWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeGanZhiForm();
}

}  // namespace qiwu::ui
