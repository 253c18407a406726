// The casting input: typed counts and tapped lines, the way of casting and
// the coins, the gan-zhi month and day with their messages, the date and time
// pickers, and what "开始起卦" hands on. Looked at in both themes.
#include "components/liuyao_input_widget.h"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QCompleter>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"

#include "components/coin_input_widget.h"
#include "components/outlined_text_field.h"
#include "components/segmented_button.h"
#include "components/theme.h"
#include "components/yao_widget.h"
#include "pages/page_test_support.h"
#include "support/manual_timer_source.h"
#include "support/screenshots.h"
#include "support/yao_lines.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;
using test::click;
using test::typeText;

namespace {

using Lines = QList<YaoType>;
using test::yin, test::yang, test::oldYang, test::oldYin;
const QDateTime kNow(QDate(2024, 5, 1), QTime(14, 30, 45), Qt::LocalTime);

// Types as a keyboard does: each key goes where the application sends it (an
// open pop-up first, else the focused widget), not to a chosen widget.
void typeAtFocus(const QString& text) {
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, static_cast<QWidget*>(nullptr), Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// A click as the window system hands it over: to the window, where an open
// pop-up sees it first (QTest's widget overload hands it to `target` itself).
void clickThroughWindow(QWidget* target) {
    QWidget* top = target->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, target->mapTo(top, target->rect().center()));
}

}  // namespace

class LiuyaoInputWidgetTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Theme::apply(Theme::light()); }
    void init();
    void cleanup();

    void startsManualGregorianAllYin();
    void typedCounts_data();
    void typedCounts();
    void tappedLineRewritesTheCounts();
    void randomModeBeforeAnyThrowHandsOnYin();
    void coinsFillTheLines();
    void switchingTheWayResetsLinesAndCounts();
    void ganZhiStart_data();
    void ganZhiStart();
    void pickedDateKeepsTheClock();
    void pickedTimeKeepsTheDate();
    void lookInBothThemes();
    void fourTypedCountsCastTwoStaleLines();
    void clickOnTheDayFieldWentToTheMonthSuggestions();
    void focusRingWasFaint_data();
    void focusRingWasFaint();

private:
    LiuyaoInputWidget* make(const LiuyaoCastInput& input = {}, QSize window = QSize(800, 1000));

    std::shared_ptr<test::ManualTimerSource> m_clock;
    QRandomGenerator m_random{7};
    std::unique_ptr<test::PageWindow> m_window;
    LiuyaoInputWidget* m_input = nullptr;
    QList<LiuyaoCastInput> m_handed;
};

void LiuyaoInputWidgetTest::init() {
    m_clock = std::make_shared<test::ManualTimerSource>();
    m_handed.clear();
}

void LiuyaoInputWidgetTest::cleanup() {
    m_window.reset();
    m_input = nullptr;
}

LiuyaoInputWidget* LiuyaoInputWidgetTest::make(const LiuyaoCastInput& input, QSize window) {
    LiuyaoInputWidget::Options options;
    options.timers = m_clock;
    options.random = &m_random;
    options.clock = [] { return kNow; };
    m_input = new LiuyaoInputWidget(input, [this](const LiuyaoCastInput& in) { m_handed.append(in); }, options);
    m_window = std::make_unique<test::PageWindow>(m_input, window);
    return m_input;
}

void LiuyaoInputWidgetTest::startsManualGregorianAllYin() {
    LiuyaoInputWidget* w = make();
    QCOMPARE(w->momentSelector()->selected(), 0);
    QCOMPARE(w->qiGuaType(), QiGuaType::manual);
    QCOMPARE(w->dateButton()->text(), u"2024-05-01"_s);
    QCOMPARE(w->timeButton()->text(), u"14:30"_s);
    QCOMPARE(w->countField()->placeholderText(), u"输入6位阳面数，范围0-3"_s);
    for (int i = 0; i < 6; ++i) QCOMPARE(w->lineBar(i)->type(), yin);
    QVERIFY(!w->coinInput());
    w->startButton()->click();
    QCOMPARE(m_handed.size(), 1);
    QCOMPARE(m_handed[0].yaos, Lines(6, yin));
    QCOMPARE(m_handed[0].date, std::optional<QDateTime>(kNow));
    QVERIFY(!m_handed[0].ganZhi && !m_handed[0].month && !m_handed[0].day);
}

void LiuyaoInputWidgetTest::typedCounts_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<Lines>("lines");  // top line first
    // The first digit is the bottom line; lines past the text stay as they were.
    QTest::newRow("0123") << u"0123"_s << u"0123"_s << Lines{yin, yin, oldYang, yin, yang, oldYin};
    QTest::newRow("a 4 is dropped") << u"4"_s << QString() << Lines(6, yin);
    QTest::newRow("a letter and a blank are dropped") << u"1a 3"_s << u"13"_s << Lines{yin, yin, yin, yin, oldYang, yang};
    QTest::newRow("no seventh digit") << u"3333331"_s << u"333333"_s << Lines(6, oldYang);
}

void LiuyaoInputWidgetTest::typedCounts() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(Lines, lines);
    LiuyaoInputWidget* w = make();
    QTest::keyClicks(w->countField(), typed);
    QCOMPARE(w->countField()->text(), shown);
    QCOMPARE(w->current().yaos, lines);
    for (int i = 0; i < 6; ++i) QCOMPARE(w->lineBar(i)->type(), lines[i]);
}

void LiuyaoInputWidgetTest::tappedLineRewritesTheCounts() {
    LiuyaoInputWidget* w = make();
    click(w->lineBar(5));  // the bottom line
    QCOMPARE(w->lineBar(5)->type(), yang);
    QCOMPARE(w->countField()->text(), u"122222"_s);
    // Deleting digits changes no line.
    w->countField()->clear();
    QTest::keyClicks(w->countField(), u"1"_s);
    QTest::keyClick(w->countField(), Qt::Key_Backspace);
    QCOMPARE(w->lineBar(5)->type(), yang);
}

void LiuyaoInputWidgetTest::randomModeBeforeAnyThrowHandsOnYin() {
    LiuyaoInputWidget* w = make();
    QTest::keyClicks(w->countField(), u"333"_s);
    click(w->qiGuaSelector()->segment(1));
    QCOMPARE(w->qiGuaType(), QiGuaType::random);
    QVERIFY(w->coinInput());
    // The bars take no taps while the coins cast.
    click(w->lineBar(0));
    QCOMPARE(w->lineBar(0)->type(), yin);
    w->startButton()->click();
    QCOMPARE(m_handed.last().yaos, Lines(6, yin));
}

void LiuyaoInputWidgetTest::coinsFillTheLines() {
    LiuyaoInputWidget* w = make();
    click(w->qiGuaSelector()->segment(1));
    CoinInputWidget* coins = w->coinInput();
    coins->throwButton()->click();
    coins->throwButton()->click();
    m_clock->advance(CoinInputWidget::kSettleMs);
    // The first throw is the bottom line, from the faces the coins now show.
    QCOMPARE(w->lineBar(5)->type(), yaoTypeOfCoins(coins->faces()));
    coins->randomButton()->click();
    Lines fromBars;
    for (int i = 0; i < 6; ++i) fromBars.append(w->lineBar(i)->type());
    QCOMPARE(w->current().yaos, fromBars);
}

void LiuyaoInputWidgetTest::switchingTheWayResetsLinesAndCounts() {
    LiuyaoInputWidget* w = make();
    QTest::keyClicks(w->countField(), u"0123"_s);
    click(w->qiGuaSelector()->segment(1));
    click(w->qiGuaSelector()->segment(0));
    QCOMPARE(w->current().yaos, Lines(6, yin));
    // The counts that described the old lines are gone with them.
    QCOMPARE(w->countField()->text(), QString());
    QVERIFY(!w->coinInput());
    for (int i = 0; i < 6; ++i) QVERIFY(w->lineBar(i)->isTappable());
}

void LiuyaoInputWidgetTest::ganZhiStart_data() {
    QTest::addColumn<QString>("month");
    QTest::addColumn<QString>("day");
    QTest::addColumn<QString>("monthError");  // empty: accepted
    QTest::addColumn<QString>("dayError");
    QTest::newRow("丙寅 + 甲子") << u"丙寅"_s << u"甲子"_s << QString() << QString();
    QTest::newRow("寅 + 甲子") << u"寅"_s << u"甲子"_s << QString() << QString();
    QTest::newRow("甲丑 refused") << u"寅"_s << u"甲丑"_s << QString() << u"干支日期不正确"_s;
    QTest::newRow("both empty") << QString() << QString() << u"地支月份不能为空"_s << u"干支日期不能为空"_s;
    QTest::newRow("month ends in no branch") << u"寅月"_s << u"甲子"_s << u"地支月份不正确"_s << QString();
    // Only a branch or one of the sixty: a stored month must be one "-" away
    // from the day, and 乙寅 is no month of any year.
    QTest::newRow("乙寅 is no stem-branch") << u"乙寅"_s << u"甲子"_s << u"地支月份不正确"_s << QString();
    QTest::newRow("month with a dash") << u"寅-"_s << u"甲子"_s << u"地支月份不正确"_s << QString();
}

void LiuyaoInputWidgetTest::ganZhiStart() {
    QFETCH(QString, month);
    QFETCH(QString, day);
    QFETCH(QString, monthError);
    QFETCH(QString, dayError);
    LiuyaoInputWidget* w = make();
    click(w->momentSelector()->segment(1));
    m_clock->advance(1000);
    QVERIFY(w->monthField()->isVisible());
    QCOMPARE(w->monthField()->hintText(), u"地支月份"_s);
    QCOMPARE(w->dayField()->hintText(), u"干支日期"_s);
    typeText(w->monthField()->lineEdit(), month);
    typeText(w->dayField()->lineEdit(), day);
    w->startButton()->click();
    QCOMPARE(w->monthField()->errorText(), monthError);
    QCOMPARE(w->dayField()->errorText(), dayError);
    if (!monthError.isEmpty() || !dayError.isEmpty()) {
        QVERIFY(m_handed.isEmpty());
        return;
    }
    QCOMPARE(m_handed.size(), 1);
    QVERIFY(m_handed[0].ganZhi);
    QCOMPARE(m_handed[0].month, std::optional<QString>(month));
    QCOMPARE(m_handed[0].day, std::optional<QString>(day));
    QVERIFY(!m_handed[0].date);
}

void LiuyaoInputWidgetTest::pickedDateKeepsTheClock() {
    LiuyaoInputWidget* w = make();
    w->dateButton()->click();
    auto* calendar = m_window->navigator->topRoute()->widget()->findChild<QCalendarWidget*>();
    QVERIFY(calendar);
    QCOMPARE(calendar->selectedDate(), kNow.date());
    QCOMPARE(calendar->minimumDate(), QDate(1, 1, 1));
    QCOMPARE(calendar->maximumDate(), QDate(2200, 1, 1));
    calendar->setSelectedDate(QDate(2023, 2, 4));
    m_window->navigator->pop(true);
    QCOMPARE(w->selectedDate(), QDateTime(QDate(2023, 2, 4), QTime(14, 30, 0)));
    QCOMPARE(w->dateButton()->text(), u"2023-02-04"_s);
}

void LiuyaoInputWidgetTest::pickedTimeKeepsTheDate() {
    LiuyaoInputWidget* w = make();
    w->timeButton()->click();
    QWidget* dialog = m_window->navigator->topRoute()->widget();
    dialog->findChild<QSpinBox*>(u"timePickerHour"_s)->setValue(23);
    dialog->findChild<QSpinBox*>(u"timePickerMinute"_s)->setValue(5);
    m_window->navigator->pop(true);
    QCOMPARE(w->selectedDate(), QDateTime(kNow.date(), QTime(23, 5, 0)));
    QCOMPARE(w->timeButton()->text(), u"23:05"_s);
    // Cancelled: nothing changes.
    w->timeButton()->click();
    m_window->navigator->topRoute()->widget()->findChild<QSpinBox*>(u"timePickerHour"_s)->setValue(1);
    m_window->navigator->pop(false);
    QCOMPARE(w->selectedDate().time(), QTime(23, 5, 0));
}

void LiuyaoInputWidgetTest::lookInBothThemes() {
    QTemporaryDir dir;
    for (const bool dark : {false, true}) {
        Theme::apply(dark ? Theme::dark() : Theme::light());
        for (const int width : {360, 800}) {
            LiuyaoInputWidget* w = make({}, QSize(width, 1000));
            QTest::keyClicks(w->countField(), u"301"_s);
            const QString look = (dark ? u"dark-"_s : u"light-"_s) + QString::number(width) + u".png"_s;
            QVERIFY(m_window->window.grab().save(test::screenshotPath(dir, u"liuyao-input-manual-"_s + look)));
            click(w->qiGuaSelector()->segment(1));
            click(w->momentSelector()->segment(1));
            m_clock->advance(1000);
            w->coinInput()->randomButton()->click();
            QVERIFY(m_window->window.grab().save(test::screenshotPath(dir, u"liuyao-input-coins-"_s + look)));
        }
    }
    Theme::apply(Theme::light());
}

// "1230" after six typed counts: the field shows four digits, the two upper
// bars are left from before. Casting is refused with the field's sentence
// until the six digits are there, and then hands on exactly those. Fewer
// digits on untouched lines still cast, those lines as 少阴.
void LiuyaoInputWidgetTest::fourTypedCountsCastTwoStaleLines() {
    LiuyaoInputWidget* w = make();
    auto* field = w->findChild<OutlinedTextField*>(u"countField"_s);
    QVERIFY(field);
    QTest::keyClicks(w->countField(), u"333333"_s);
    click(w->startButton());
    QCOMPARE(m_handed.size(), 1);
    QCOMPARE(m_handed[0].yaos, Lines(6, oldYang));

    w->countField()->selectAll();
    QTest::keyClick(w->countField(), Qt::Key_Backspace);
    QTest::keyClicks(w->countField(), u"1230"_s);
    click(w->startButton());
    QCOMPARE(m_handed.size(), 1);
    QCOMPARE(field->errorText(), u"输入6位阳面数，范围0-3"_s);

    QTest::keyClicks(w->countField(), u"12"_s);
    QCOMPARE(field->errorText(), QString());
    click(w->startButton());
    QCOMPARE(m_handed.size(), 2);
    // Bottom line first: 1 2 3 0 1 2.
    QCOMPARE(m_handed[1].yaos, (Lines{yin, yang, oldYin, oldYang, yin, yang}));

    // An empty field casts the bars as they stand.
    w->countField()->selectAll();
    QTest::keyClick(w->countField(), Qt::Key_Backspace);
    click(w->startButton());
    QCOMPARE(m_handed.size(), 3);
    QCOMPARE(field->errorText(), QString());

    LiuyaoInputWidget* fresh = make();
    QTest::keyClicks(fresh->countField(), u"301"_s);
    click(fresh->startButton());
    QCOMPARE(m_handed.size(), 4);
    QCOMPARE(m_handed[3].yaos, (Lines{yin, yin, yin, yang, oldYin, oldYang}));
}

// The month typed, its suggestions open: a click on the day field reaches it
// and closes them, so the day typed next lands in the day field. The clicks
// go through the window as a mouse's do, where the pop-up sees them first.
void LiuyaoInputWidgetTest::clickOnTheDayFieldWentToTheMonthSuggestions() {
    LiuyaoInputWidget* w = make();
    QVERIFY(QTest::qWaitForWindowActive(&m_window->window));
    click(w->momentSelector()->segment(1));
    m_clock->advance(1000);
    QLineEdit* month = w->monthField()->lineEdit();
    QLineEdit* day = w->dayField()->lineEdit();
    clickThroughWindow(month);
    QTRY_COMPARE(QApplication::focusWidget(), month);
    typeAtFocus(u"寅"_s);
    QWidget* suggestions = month->completer()->popup();
    QTRY_VERIFY(suggestions->isVisible());
    clickThroughWindow(day);
    QTRY_VERIFY(!suggestions->isVisible());
    QTRY_COMPARE(QApplication::focusWidget(), day);
    typeAtFocus(u"甲子"_s);
    QCOMPARE(month->text(), u"寅"_s);
    QCOMPARE(day->text(), u"甲子"_s);
    // The day's suggestions are open now: the start button takes its click too.
    QTRY_VERIFY(day->completer()->popup()->isVisible());
    clickThroughWindow(w->startButton());
    QCOMPARE(w->monthField()->errorText(), QString());
    QCOMPARE(w->dayField()->errorText(), QString());
    QTRY_COMPARE(m_handed.size(), 1);
    QCOMPARE(m_handed[0].month, std::optional<QString>(u"寅"_s));
    QCOMPARE(m_handed[0].day, std::optional<QString>(u"甲子"_s));
}

void LiuyaoInputWidgetTest::focusRingWasFaint_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// "开始起卦" and the segments of "公历/干支" and "手工/随机", reached with
// Tab: each shows a ring in the theme's primary colour at its outer edge
// that reads at 3:1 or more against what lies outside it and inside it.
void LiuyaoInputWidgetTest::focusRingWasFaint() {
    QFETCH(bool, dark);
    Theme::apply(dark ? Theme::dark() : Theme::light());
    LiuyaoInputWidget* w = make({}, QSize(480, 1000));
    QVERIFY(QTest::qWaitForWindowActive(&m_window->window));
    const QColor primary = Theme::current().colors().primary;
    const QList<std::pair<QWidget*, Qt::Edge>> stops{
        {w->momentSelector()->segment(0), Qt::LeftEdge}, {w->momentSelector()->segment(1), Qt::RightEdge},
        {w->qiGuaSelector()->segment(0), Qt::LeftEdge},  {w->qiGuaSelector()->segment(1), Qt::RightEdge},
        {w->startButton(), Qt::LeftEdge}};
    QTemporaryDir dir;
    for (const auto& [stop, edge] : stops) {
        QWidget* before = stop->previousInFocusChain();
        while (!(before->focusPolicy() & Qt::TabFocus) || !before->isVisible()) before = before->previousInFocusChain();
        before->setFocus(Qt::TabFocusReason);
        QTest::keyClick(before, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), stop);
        const QString what = stop->parentWidget()->objectName() + u'-' + stop->objectName();
        const QRect area(stop->mapTo(&m_window->window, QPoint(-8, -8)), stop->size() + QSize(16, 16));
        QVERIFY(m_window->window.grab(area).save(test::screenshotPath(
            dir, u"focus-ring-%1-%2.png"_s.arg(what, dark ? u"dark"_s : u"light"_s))));
        const test::RingPixels px = test::ringPixels(stop, edge);
        QVERIFY2(test::contrastRatio(px.ring, primary) < 1.02, qPrintable(what + u" ring "_s + px.ring.name()));
        QVERIFY2(test::contrastRatio(px.ring, px.outside) >= 3, qPrintable(what + u" against what is around"_s));
        QVERIFY2(test::contrastRatio(px.ring, px.inside) >= 3, qPrintable(what + u" against what is inside"_s));
    }
    QVERIFY(m_window->window.grab().save(test::screenshotPath(dir, u"focus-ring-input-%1.png"_s.arg(dark ? u"dark"_s : u"light"_s))));
    Theme::apply(Theme::light());
}

QIWU_TEST_MAIN(LiuyaoInputWidgetTest)
#include "liuyao_input_widget_test.moc"
