// The liuyao chart panel: heading, date line, stars and table of readings at
// a moment and on a month and day, damaged records, the question's check,
// saving a new reading into a real case database, and its look.
#include "components/liuyao_panel.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"

#include "components/chart_meaning.h"
#include "components/liuyao_chart_table.h"
#include "components/case_tag_controller.h"
#include "components/outlined_text_area.h"
#include "components/theme.h"
#include "model/liuyao_collection.h"
#include "pages/page_test_support.h"
#include "providers/isar_provider.h"
#include "service/isar_database.h"
#include "support/screenshots.h"
#include "support/test_env.h"
#include "support/yao_lines.h"
#include "utils/xingsha_calculator.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

using Lines = QList<YaoType>;
using test::yin, test::yang, test::oldYang, test::oldYin;

QString shownInPanel(LiuyaoChartTable* table, const QString& name) {
    QWidget* cell = table ? table->cell(name) : nullptr;
    if (auto* text = qobject_cast<MeaningText*>(cell)) return text->text();
    return cell ? u"<widget>"_s : u"<none>"_s;
}

LiuyaoPanelArgs ganZhiReading(const QString& month, const QString& day, Lines lines = Lines(6, yang)) {
    LiuyaoPanelArgs args;
    args.yaos = lines;
    args.month = month;
    args.day = day;
    return args;
}

LiuyaoPanelArgs momentReading(const QDateTime& at, Lines lines) {
    LiuyaoPanelArgs args;
    args.yaos = lines;
    args.date = at;
    return args;
}

// A home page under the panel's page, so that saving can close it.
struct PanelWindow {
    PanelWindow(ProviderContainer& c, LiuyaoPanelArgs args, QSize size = {900, 1100})
        : window(new QLabel(u"home"_s), size) {
        panel = new LiuyaoPanel(c, std::move(args));
        route = window.navigator->push(panel, u"/liuyao"_s);
    }
    test::PageWindow window;
    LiuyaoPanel* panel;
    Route* route;
};

}  // namespace

class LiuyaoPanelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Theme::apply(Theme::light()); }
    void init();
    void cleanup();

    void monthBranchAndDay();
    void lateNightCastTakesTheNextDay();
    void stillReadingLeavesTheChangedColumnEmpty();
    void starGridOfThreeRows();
    void ganZhiDateWithoutOneDashIsShownDamaged_data();
    void ganZhiDateWithoutOneDashIsShownDamaged();
    void emptyQuestionIsRefused();
    void backOnlyForAFreshCast();
    void saveStoresTheReadingAndClosesThePage();
    void saveOfAMonthAndDayReading();
    void savePressedTwiceSavesOnce();
    void lookInBothThemes();
    void tagChipsHiddenBehindTheTypingField();

private:
    QList<Liuyao> stored();

    std::unique_ptr<test::TempAppEnv> m_env;
    std::unique_ptr<ProviderContainer> m_container;
};

void LiuyaoPanelTest::init() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env = std::make_unique<test::TempAppEnv>();
    m_container = std::make_unique<ProviderContainer>();
}

void LiuyaoPanelTest::cleanup() {
    m_container.reset();
    isar_database::forgetOpenDatabasesForTesting();
    m_env.reset();
}

QList<Liuyao> LiuyaoPanelTest::stored() { return liuyaos(*isarClient()).query().findAll(); }

// A reading on a month branch alone: the heading keeps the branch, the void
// branches are those of the day.
void LiuyaoPanelTest::monthBranchAndDay() {
    LiuyaoPanel panel(*m_container, ganZhiReading(u"寅"_s, u"甲子"_s));
    QCOMPARE(panel.dateLine()->text(), u"寅月甲子日"_s);
    QCOMPARE(shownInPanel(panel.table(), u"liuyao-heading-month"_s), u"[寅月  甲子日]"_s);
    QCOMPARE(shownInPanel(panel.table(), u"liuyao-heading-void"_s), u"[旬空：戌亥]"_s);
    // 甲 day: 青龙 at the bottom.
    QCOMPARE(shownInPanel(panel.table(), u"liuyao-spirit-1"_s), u"青龙"_s);
    QStringList items;
    for (const XingshaItem& star : panel.chart()->stars) items.append(star.text());
    QCOMPARE(items.join(u' '), u"禄神-寅 羊刃-卯 文昌-巳 驿马-寅 桃花-酉 将星-子 劫煞-巳 灾煞-午 华盖-辰 谋星-戌 天医-丑 天喜-戌 贵人-丑未"_s);
    // 丙寅 reads the same month branch for 天喜 and 天医.
    LiuyaoPanel full(*m_container, ganZhiReading(u"丙寅"_s, u"甲子"_s));
    QCOMPARE(shownInPanel(full.table(), u"liuyao-heading-month"_s), u"[丙寅月  甲子日]"_s);
    QCOMPARE(full.chart()->stars.mid(10), panel.chart()->stars.mid(10));
}

void LiuyaoPanelTest::lateNightCastTakesTheNextDay() {
    const QDateTime late(QDate(2000, 1, 1), QTime(23, 30), Qt::LocalTime);
    LiuyaoPanel panel(*m_container, momentReading(late, Lines(6, yang)));
    // The clock time stays in the date line; the chart runs on 己未.
    QVERIFY2(panel.dateLine()->text().startsWith(u"2000-01-01 23:30  星期六  己卯年 "_s), qPrintable(panel.dateLine()->text()));
    QVERIFY(panel.dateLine()->text().endsWith(u'时'));
    QCOMPARE(shownInPanel(panel.table(), u"liuyao-heading-month"_s), u"[丙子月  己未日]"_s);
    QCOMPARE(shownInPanel(panel.table(), u"liuyao-spirit-1"_s), u"螣蛇"_s);
    QCOMPARE(panel.chart()->stars.first().text(), u"禄神-午"_s);  // 己's
}

void LiuyaoPanelTest::stillReadingLeavesTheChangedColumnEmpty() {
    LiuyaoPanel panel(*m_container, ganZhiReading(u"寅"_s, u"甲子"_s, Lines{yang, yin, yang, yin, yang, yin}));
    QVERIFY(!panel.chart()->changed);
    QCOMPARE(shownInPanel(panel.table(), u"liuyao-title-changed"_s), QString());
    for (int p = 1; p <= 6; ++p) {
        QCOMPARE(shownInPanel(panel.table(), u"liuyao-changed-"_s + QString::number(p)), u"<none>"_s);
        QCOMPARE(shownInPanel(panel.table(), u"liuyao-moving-"_s + QString::number(p)), u"<none>"_s);
    }
    // With moving lines the marks and changed texts are there.
    LiuyaoPanel moving(*m_container, ganZhiReading(u"寅"_s, u"甲子"_s, Lines{yang, yin, oldYang, yin, yang, oldYin}));
    QCOMPARE(shownInPanel(moving.table(), u"liuyao-moving-4"_s), u"<widget>"_s);
    QCOMPARE(shownInPanel(moving.table(), u"liuyao-moving-1"_s), u"<widget>"_s);
    QCOMPARE(shownInPanel(moving.table(), u"liuyao-moving-2"_s), u"<none>"_s);
    QVERIFY(shownInPanel(moving.table(), u"liuyao-changed-1"_s) != u"<none>"_s);
}

void LiuyaoPanelTest::starGridOfThreeRows() {
    LiuyaoPanel panel(*m_container, ganZhiReading(u"寅"_s, u"甲子"_s));
    LiuyaoStarGrid* grid = panel.stars();
    QCOMPARE(grid->item(0, 0)->text(), u"禄神-寅"_s);
    QCOMPARE(grid->item(2, 2)->text(), u"贵人-丑未"_s);
    QVERIFY(!grid->item(2, 3) && !grid->item(2, 4));
    const QList<GlossaryTerm> terms = *grid->item(2, 2)->options().terms;
    QCOMPARE(terms, (QList<GlossaryTerm>{{u"星煞"_s, u"贵人"_s, u"贵人-丑未"_s, QString()}}));
}

void LiuyaoPanelTest::ganZhiDateWithoutOneDashIsShownDamaged_data() {
    QTest::addColumn<QString>("ganZhiDate");
    QTest::newRow("no dash") << u"寅甲子"_s;
    QTest::newRow("two dashes") << u"丙-寅-甲子"_s;
    QTest::newRow("nothing after the dash") << u"寅-"_s;
    QTest::newRow("a day that is no stem-branch") << u"寅-甲丑"_s;
}

// A stored month and day that is not one branch or stem-branch, "-" and one
// of the sixty is never split some other way into a chart of another day.
void LiuyaoPanelTest::ganZhiDateWithoutOneDashIsShownDamaged() {
    QFETCH(QString, ganZhiDate);
    Liuyao record;
    record.id = 7;
    record.question = u"问"_s;
    record.zhuaGua = u"乾"_s;
    record.yaoList = Lines(6, yang);
    record.ganZhiDate = ganZhiDate;
    record.createdAt = QDateTime::currentDateTime();
    LiuyaoPanelArgs args;
    args.liuyao = record;
    args.draft = true;
    if (const auto parts = liuyao_chart::splitGanZhiDate(ganZhiDate)) {
        args.month = parts->first;
        args.day = parts->second;
    }
    LiuyaoPanel panel(*m_container, args);
    QVERIFY(!panel.chart());
    QVERIFY(!panel.table());
    QVERIFY2(panel.chartError().contains(u"已损坏"_s), qPrintable(panel.chartError()));
    QVERIFY(panel.findChild<QLabel*>(u"liuyaoChartError"_s)->text() == panel.chartError());
    QVERIFY(!panel.draft());
}

void LiuyaoPanelTest::emptyQuestionIsRefused() {
    LiuyaoPanel panel(*m_container, ganZhiReading(u"寅"_s, u"甲子"_s));
    QVERIFY(!panel.draft());
    QCOMPARE(panel.questionField()->errorText(), u"卦题不能为空"_s);
    // Blanks pass the field's check.
    panel.questionField()->setText(u"  "_s);
    QVERIFY(panel.draft());
    QCOMPARE(panel.questionField()->errorText(), QString());
}

void LiuyaoPanelTest::backOnlyForAFreshCast() {
    int backs = 0;
    LiuyaoPanelArgs fresh = ganZhiReading(u"寅"_s, u"甲子"_s);
    fresh.onBack = [&] { ++backs; };
    LiuyaoPanel panel(*m_container, fresh);
    QVERIFY(panel.backButton());
    QCOMPARE(panel.backButton()->text(), u"返回"_s);
    panel.backButton()->click();
    QCOMPARE(backs, 1);

    LiuyaoPanelArgs chart = ganZhiReading(u"寅"_s, u"甲子"_s);
    Liuyao record;
    record.question = u"问"_s;
    record.zhuaGua = u"乾"_s;
    record.yaoList = Lines(6, yang);
    record.ganZhiDate = u"寅-甲子"_s;
    chart.liuyao = record;
    chart.draft = true;
    LiuyaoPanel unsaved(*m_container, chart);
    QVERIFY(!unsaved.backButton());
    QCOMPARE(unsaved.questionField()->text(), u"问"_s);
}

void LiuyaoPanelTest::saveStoresTheReadingAndClosesThePage() {
    const QDateTime at(QDate(2024, 5, 1), QTime(14, 30), Qt::LocalTime);
    PanelWindow w(*m_container, momentReading(at, Lines{yang, yang, yang, yang, yang, oldYin}));
    w.panel->questionField()->setText(u"此行顺利否"_s);
    w.panel->summaryField()->setText(u"背景"_s);
    const QDateTime openedAt = w.panel->openedAt();
    QSignalSpy closed(w.route, &Route::finished);
    w.panel->saveButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 10000);
    const QList<Liuyao> cases = stored();
    QCOMPARE(cases.size(), 1);
    const Liuyao& c = cases[0];
    QCOMPARE(c.question, u"此行顺利否"_s);
    QCOMPARE(c.zhuaGua, u"姤"_s);
    QCOMPARE(c.bianGua, std::optional<QString>(u"乾"_s));
    QCOMPARE(c.yaoList, (Lines{yang, yang, yang, yang, yang, oldYin}));
    QCOMPARE(c.date, std::optional<QDateTime>(at));
    QVERIFY(!c.ganZhiDate);
    QCOMPARE(c.summary, std::optional<QString>(u"背景"_s));
    QCOMPARE(c.tags, std::optional<QStringList>(QStringList()));
    QCOMPARE(c.createdAt.toMSecsSinceEpoch(), openedAt.toMSecsSinceEpoch());
}

void LiuyaoPanelTest::saveOfAMonthAndDayReading() {
    PanelWindow w(*m_container, ganZhiReading(u"丙寅"_s, u"甲子"_s));
    w.panel->questionField()->setText(u"问"_s);
    QVERIFY(w.panel->tags()->addTag(u"事业"_s));
    QVERIFY(w.panel->tags()->addTag(u"婚姻"_s));
    QSignalSpy closed(w.route, &Route::finished);
    w.panel->saveButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 10000);
    const QList<Liuyao> cases = stored();
    QCOMPARE(cases.size(), 1);
    QVERIFY(!cases[0].date);
    QCOMPARE(cases[0].ganZhiDate, std::optional<QString>(u"丙寅-甲子"_s));
    QCOMPARE(cases[0].zhuaGua, u"乾"_s);
    QVERIFY(!cases[0].bianGua);
    QCOMPARE(cases[0].tags, std::optional<QStringList>(QStringList{u"事业"_s, u"婚姻"_s}));
}

void LiuyaoPanelTest::savePressedTwiceSavesOnce() {
    PanelWindow w(*m_container, ganZhiReading(u"寅"_s, u"甲子"_s));
    w.panel->questionField()->setText(u"问"_s);
    QSignalSpy closed(w.route, &Route::finished);
    w.panel->saveButton()->click();
    w.panel->saveButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 10000);
    QCOMPARE(stored().size(), 1);
    // An empty question saves nothing and keeps the page.
    PanelWindow again(*m_container, ganZhiReading(u"寅"_s, u"甲子"_s));
    QSignalSpy stays(again.route, &Route::finished);
    again.panel->saveButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!again.panel->isSaving(), 10000);
    QCOMPARE(stays.size(), 0);
    QCOMPARE(again.panel->questionField()->errorText(), u"卦题不能为空"_s);
    QCOMPARE(stored().size(), 1);
}

void LiuyaoPanelTest::lookInBothThemes() {
    QTemporaryDir dir;
    for (const bool dark : {false, true}) {
        Theme::apply(dark ? Theme::dark() : Theme::light());
        for (const int width : {430, 1000}) {
            LiuyaoPanelArgs args = momentReading(QDateTime(QDate(2024, 5, 1), QTime(14, 30), Qt::LocalTime),
                                                 Lines{yang, yin, oldYang, yin, yang, oldYin});
            args.onBack = [] {};
            PanelWindow w(*m_container, args, QSize(width, 1000));
            w.panel->questionField()->setText(u"问事业发展"_s);
            QTest::qWait(0);
            const QString name = u"liuyao-panel-%1-%2.png"_s.arg(dark ? u"dark"_s : u"light"_s).arg(width);
            QVERIFY(w.window.window.grab().save(test::screenshotPath(dir, name)));
        }
    }
    Theme::apply(Theme::light());
}

namespace {

// Types text as an input method commits it, one character after another.
void typeIntoTagField(QLineEdit* field, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, c == u' ' ? Qt::Key_Space : Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(field, &press);
    }
}

// What is wrong with how the tag input is laid out, empty when nothing is:
// every chip lies whole inside the input at its own width, none overlaps
// another, and the typing field is in sight beside them, covered by none.
QString tagLayoutProblem(TagInput* input, const QStringList& tags) {
    QList<QRect> seen;
    for (const QString& tag : tags) {
        QWidget* chip = input->chip(tag);
        if (!chip || !chip->isVisible()) return tag + u": no chip"_s;
        const QRect at(chip->mapTo(input, QPoint(0, 0)), chip->size());
        if (!input->rect().contains(at)) return tag + u": outside the input"_s;
        if (chip->width() != chip->sizeHint().width()) return tag + u": stretched or squeezed"_s;
        // Not clipped by anything between the chip and the window.
        if (chip->visibleRegion() != QRegion(chip->rect())) return tag + u": clipped"_s;
        for (const QRect& other : seen)
            if (other.intersects(at)) return tag + u": over another chip"_s;
        seen.push_back(at);
    }
    QLineEdit* field = input->lineEdit();
    const QRect typing = field->geometry();
    if (!field->isVisible() || !input->rect().contains(typing)) return u"the typing field is out of sight"_s;
    if (typing.width() < field->minimumWidth()) return u"the typing field is squeezed"_s;
    for (const QRect& chip : seen)
        if (chip.intersects(typing)) return u"a chip covers the typing field"_s;
    return {};
}

// Tab goes from the summary through each chip's close icon in the order the
// chips are shown, then to the typing field, then on to the buttons.
void verifyTagTabOrder(QWidget* summary, TagInput* input, const QStringList& tags) {
    QList<QWidget*> expected;
    for (const QString& tag : tags) expected.append(input->chip(tag)->findChild<QWidget*>(u"tagChipClose"_s));
    expected.append(input->lineEdit());
    const QList<QWidget*> stops = test::tabStopsToAButton(summary);
    QCOMPARE(stops.mid(0, stops.size() - 1), expected);
}

}  // namespace

// Tags typed into a new case at 480 px without Enter: the tag just ended and
// the field holding the rest share a row, and the field stays in sight, not
// under a chip stretched to the row's end. Then six saved tags: every chip
// is in sight. Tab walks the chips, then the field, in both.
void LiuyaoPanelTest::tagChipsHiddenBehindTheTypingField() {
    QTemporaryDir dir;
    {
        PanelWindow w(*m_container, momentReading(QDateTime::currentDateTime(), Lines(6, yang)), QSize(480, 1000));
        QVERIFY(QTest::qWaitForWindowActive(&w.window.window));
        TagInput* input = w.panel->tagInput();
        QLineEdit* field = input->lineEdit();
        field->setFocus();
        typeIntoTagField(field, u"工作 升职,2026"_s);
        QCOMPARE(*w.panel->tags()->tags(), (QStringList{u"工作"_s, u"升职"_s}));
        QCOMPARE(field->text(), u"2026"_s);
        QTRY_COMPARE(tagLayoutProblem(input, *w.panel->tags()->tags()), QString());
        typeIntoTagField(field, u"aa bb,cc"_s);
        const QStringList typed{u"工作"_s, u"升职"_s, u"2026aa"_s, u"bb"_s};
        QCOMPARE(*w.panel->tags()->tags(), typed);
        QCOMPARE(field->text(), u"cc"_s);
        QTRY_COMPARE(tagLayoutProblem(input, typed), QString());
        // The case this is about: the newest chip and the field on one row.
        const QRect newest(input->chip(u"bb"_s)->mapTo(input, QPoint(0, 0)), input->chip(u"bb"_s)->size());
        QVERIFY(newest.top() < field->geometry().bottom() && field->geometry().top() < newest.bottom());
        QTest::keyClick(field, Qt::Key_Return);
        const QStringList ended = typed + QStringList{u"cc"_s};
        QCOMPARE(*w.panel->tags()->tags(), ended);
        QTRY_COMPARE(tagLayoutProblem(input, ended), QString());
        verifyTagTabOrder(w.panel->summaryField(), input, ended);
        if (auto* scroll = w.panel->findChild<QScrollArea*>()) scroll->ensureWidgetVisible(input);
        QTest::qWait(0);
        test::grabInBothThemes(w.window.window, dir, u"liuyao-tags-typed"_s);
    }
    {
        const QStringList six{u"工作"_s, u"升职"_s, u"2026"_s, u"aa"_s, u"bb"_s, u"cc"_s};
        Liuyao saved;
        saved.id = 7;
        saved.question = u"问工作"_s;
        saved.date = QDateTime(QDate(2024, 5, 1), QTime(14, 30), Qt::LocalTime);
        saved.zhuaGua = u"乾"_s;
        saved.yaoList = Lines(6, yang);
        saved.createdAt = QDateTime::currentDateTime();
        saved.tags = six;
        LiuyaoPanelArgs args = momentReading(*saved.date, Lines(6, yang));
        args.liuyao = saved;
        PanelWindow w(*m_container, args, QSize(480, 1000));
        QVERIFY(QTest::qWaitForWindowActive(&w.window.window));
        QTRY_COMPARE(tagLayoutProblem(w.panel->tagInput(), six), QString());
        verifyTagTabOrder(w.panel->summaryField(), w.panel->tagInput(), six);
    }
}

QIWU_TEST_MAIN(LiuyaoPanelTest)
#include "liuyao_panel_test.moc"
