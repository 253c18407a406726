// The bazi page: a birth entered on the form, its chart, saving it; the
// form's checks and its birthplace, longitude and date pickers; the panel's
// birthday line, gender and luck tabs; reopening a saved case, a newer stored
// version merged into the edit, the conflict dialog, and deleting; a birth
// the assistant saved from the chat shows as the case it became.
#include "pages/bazi_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtTest>

#include "support/test_registry.h"

#include "components/alert_dialog.h"
#include "components/animated_stack.h"
#include "components/app_bar.h"
#include "components/bazi_input_widget.h"
#include "components/bazi_luck_card.h"
#include "components/bazi_panel.h"
#include "components/bazi_pillars.h"
#include "components/case_edit_form.h"
#include "components/case_tag_controller.h"
#include "components/chart_meaning.h"
#include "components/date_picker.h"
#include "components/icon_button.h"
#include "components/list_tile.h"
#include "components/outlined_text_area.h"
#include "components/outlined_text_field.h"
#include "components/region_picker.h"
#include "components/saved_case_detail.h"
#include "components/segmented_button.h"
#include "components/switch_button.h"
#include "components/theme.h"
#include "components/wheel_picker.h"
#include "model/bazi_collection.h"
#include "pages/page_test_support.h"
#include "providers/agent_case_store_provider.h"
#include "providers/bazi_create_provider.h"
#include "providers/isar_provider.h"
#include "service/ai_case_context.h"
#include "service/ai_chart.h"
#include "service/chart_calculator.h"
#include "service/diagnostics/diagnostic_database.h"
#include "service/isar_database.h"
#include "support/local_time.h"
#include "support/future_wait.h"
#include "support/manual_timer_source.h"
#include "support/screenshots.h"
#include "support/test_env.h"
#include "utils/date_picker_model.h"
#include "utils/regoin_search.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;
using test::click;
using test::typeText;

namespace {

const QDateTime kBaziPageNow(QDate(2025, 6, 1), QTime(10, 0), Qt::LocalTime);

using qiwu::test::localTime;

Bazi savedSample() {
    Bazi b = Bazi::create(localTime(2024, 1, 2, 3, 4));
    b.name = u"张三"_s;
    b.gender = 1;
    b.date = localTime(1990, 5, 1, 14, 30);
    b.summary = u"身弱"_s;
    b.tags = QStringList{u"事业"_s};
    b.siZhu = u"庚午 庚辰 丙寅 乙未"_s;
    return b;
}

QString textOf(QWidget* w) {
    if (auto* m = qobject_cast<MeaningText*>(w)) return m->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    return w ? u"<widget>"_s : u"<none>"_s;
}

// The row of a wheel whose text is `text`; -1 when it has none.
int rowOf(WheelPicker* wheel, const QString& text) {
    for (int r = 0; r < wheel->rowCount(); ++r) {
        if (wheel->rowText(r) == text) return r;
    }
    return -1;
}

}  // namespace

class BaziPageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Theme::apply(Theme::light()); }
    void init();
    void cleanup();

    void newCaseFromFormToChartToSave();
    void formChecks_data();
    void formChecks();
    void longitudeFieldTakesOnlyANumber();
    void trueSolarTimeWithoutAPlaceIsNotStarted();
    void birthplaceOfACountyAndOfTwoSameNamedDistricts();
    void datePickerOnTheLunarTab();
    void diceSetsARandomMoment();
    void birthdayLineTapAndDoubleTap();
    void genderDialog();
    void starsAndLuckTabs();
    void rejectedRecordShowsAMessage();
    void siZhuFollowsAMomentChangedInThePanel();
    void reopenEditAndConflict();
    void newerStoredTagsKeepTheEditedSummary();
    void deleteAsksFirst();
    void deleteOfACaseGoneElsewhere();
    void lookInBothThemes();
    void wheelOverTheLuckTableDidNotScrollThePage();
    void wheelOverTheLuckTabsTurnedThemInsteadOfThePage_data();
    void wheelOverTheLuckTabsTurnedThemInsteadOfThePage();
    void focusRingWasInvisible();
    void tagTabOrderRanFieldFirst_data();
    void tagTabOrderRanFieldFirst();
    void tagLeftInTheFieldWasDroppedAtSave_data();
    void tagLeftInTheFieldWasDroppedAtSave();
    void goingBackDroppedUnsavedWork_data();
    void goingBackDroppedUnsavedWork();
    void untouchedNotesWereTakenForAnEdit_data();
    void untouchedNotesWereTakenForAnEdit();
    void backFromThePanelDroppedTheTags();
    void birthTheAssistantSavedKeptTheFormsName();
    void growingTagsSqueezedTheLuckTable_data();
    void growingTagsSqueezedTheLuckTable();

private:
    BaziPage* open(BaziPageArgs args = {}, QSize size = {900, 1000});
    BaziPanel* panel() const;
    BaziInputWidget* input() const;
    Bazi record() const;
    Bazi putDirect(Bazi record);
    void settle() { m_clock->advance(1000); }
    DatePicker* picker() const;
    RegionPicker* regionPicker() const;
    void pickRegion(const QString& province, const QString& city, const QString& area);

    std::unique_ptr<test::TempAppEnv> m_env;
    std::unique_ptr<ProviderContainer> m_container;
    std::shared_ptr<test::ManualTimerSource> m_clock;
    QRandomGenerator m_random{20250601};
    std::unique_ptr<test::PageWindow> m_window;
    QPointer<BaziPage> m_page;
    QPointer<Route> m_route;
};

void BaziPageTest::init() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env = std::make_unique<test::TempAppEnv>();
    m_clock = std::make_shared<test::ManualTimerSource>();
    m_container = std::make_unique<ProviderContainer>(QList<ProviderOverride>{
        baziCreateProvider.overrideWith([] { return std::make_unique<BaziCreate>([] { return kBaziPageNow; }); })});
}

void BaziPageTest::cleanup() {
    m_window.reset();
    m_container.reset();
    isar_database::forgetOpenDatabasesForTesting();
    m_env.reset();
    Theme::apply(Theme::light());
}

BaziPage* BaziPageTest::open(BaziPageArgs args, QSize size) {
    BaziPageOptions options;
    options.timers = m_clock;
    options.random = &m_random;
    options.clock = [] { return kBaziPageNow; };
    m_window = std::make_unique<test::PageWindow>(new QLabel(u"home"_s), size);
    m_page = new BaziPage(*m_container, std::move(args), options);
    m_route = m_window->navigator->push(m_page, u"/bazi"_s);
    return m_page;
}

BaziPanel* BaziPageTest::panel() const { return m_page && m_page->form() ? m_page->form()->panel() : nullptr; }
BaziInputWidget* BaziPageTest::input() const { return m_page && m_page->form() ? m_page->form()->input() : nullptr; }
Bazi BaziPageTest::record() const { return m_page->form()->container().read(baziCreateProvider); }

Bazi BaziPageTest::putDirect(Bazi b) {
    const std::shared_ptr<ObjectDatabase> db = isarClient();
    DiagnosticTransactions::diagnosticWriteTxn(db, [&] { bazis(*db).put(b); });
    return *bazis(*db).get(b.id);
}

// A birth never saved goes to the assistant ("问 AI"), which saves its chart
// under a name of its own: the page shows the case as stored from then on,
// so 保存 stores what the page shows and the chart stays one case.
void BaziPageTest::birthTheAssistantSavedKeptTheFormsName() {
    open();
    typeText(input()->nameField()->lineEdit(), u"李四"_s);
    click(input()->startButton());
    QVERIFY(panel());
    QFuture<std::shared_ptr<CaseStore>> storeFuture = m_container->readFuture(agentCaseStoreProvider);
    QVERIFY(test::waitFor(storeFuture));
    const std::shared_ptr<CaseStore> store = storeFuture.result();
    // What the case entry hands to the chat, and the assistant's save of it.
    const CaseModel handed(panel()->currentEdit());
    const AiCaseContext context = AiCaseContext::fromModel(
        handed, store->accountScope(), store->databaseId(), store->database()->name(),
        panel()->editor().openedAt().toString(Qt::ISODateWithMs), panel()->editor().chartRecordId());
    panel()->editor().handOver(handed, store);
    store->create(context.chart(), u"王五"_s, u"assistant:c1"_s);

    QTRY_COMPARE(record().name, std::optional<QString>(u"王五"_s));
    QVERIFY(!panel()->holdsUnsavedWork());
    panel()->save();
    QTRY_VERIFY(!m_route);
    const QList<Bazi> stored = bazis(*isarClient()).query().findAll();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored[0].name, std::optional<QString>(u"王五"_s));
}

DatePicker* BaziPageTest::picker() const {
    return m_window->top() ? qobject_cast<DatePicker*>(m_window->top()->widget()) : nullptr;
}

RegionPicker* BaziPageTest::regionPicker() const {
    return m_window->top() ? qobject_cast<RegionPicker*>(m_window->top()->widget()) : nullptr;
}

void BaziPageTest::pickRegion(const QString& province, const QString& city, const QString& area) {
    click(input()->regionButton());
    QTRY_VERIFY(regionPicker());
    RegionPicker* p = regionPicker();
    // It opens at Beijing, or at the place picked last.
    const QStringList names{province, city, area};
    for (int level = 0; level < 3; ++level) {
        const int row = rowOf(p->wheel(level), names[level]);
        QVERIFY2(row >= 0, qPrintable(names[level]));
        p->wheel(level)->animateToRow(row);
        settle();
    }
    QCOMPARE(p->current().area, area);
    click(p->confirmButton());
}

// A new case: the name is asked for, "开始排盘" takes the current time and
// stores the chart's pillars, "返回" keeps everything, and "保存" (pressed
// twice) stores one case and closes the page.
void BaziPageTest::newCaseFromFormToChartToSave() {
    open();
    QVERIFY(!m_page->deleteButton());
    QCOMPARE(m_page->appBar()->title(), u"松涧八字"_s);
    QVERIFY(input());
    QCOMPARE(input()->dateButton()->text(), u"2025-06-01 10:00"_s);
    click(input()->startButton());
    QCOMPARE(input()->nameField()->errorText(), u"命主不能为空"_s);
    QVERIFY(!panel());

    typeText(input()->nameField()->lineEdit(), u"李四"_s);
    click(input()->genderSelector()->segment(1));
    QCOMPARE(record().name, u"李四"_s);
    QCOMPARE(record().gender, 0);
    click(input()->startButton());
    QVERIFY(panel());
    QCOMPARE(record().date, kBaziPageNow);
    QCOMPARE(record().siZhu, u"乙巳 辛巳 辛丑 癸巳"_s);
    QCOMPARE(panel()->birthdayLine()->text(), u"生日：2025-06-01 10:00 蛇 "_s);
    QVERIFY(panel()->backButton());

    click(panel()->backButton());
    QVERIFY(input());
    QCOMPARE(input()->nameField()->text(), u"李四"_s);
    QCOMPARE(input()->genderSelector()->selected(), 1);
    click(input()->startButton());
    QVERIFY(panel());

    panel()->save();
    panel()->save();
    QTRY_VERIFY(!m_route);
    const QList<Bazi> stored = bazis(*isarClient()).query().findAll();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored[0].name, u"李四"_s);
    QCOMPARE(stored[0].gender, 0);
    QCOMPARE(stored[0].date, kBaziPageNow);
    QCOMPARE(stored[0].siZhu, u"乙巳 辛巳 辛丑 癸巳"_s);
    QCOMPARE(stored[0].tags, QStringList());
}

void BaziPageTest::formChecks_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("longitude");
    QTest::addColumn<QString>("nameError");
    QTest::addColumn<QString>("longitudeError");
    QTest::newRow("a name of blanks passes") << u"  "_s << u"120"_s << QString() << QString();
    QTest::newRow("no longitude") << u"甲"_s << QString() << QString() << u"经度不能为空"_s;
    QTest::newRow("a lone sign") << u"甲"_s << u"-"_s << QString() << u"经度必须为数字"_s;
    QTest::newRow("181") << u"甲"_s << u"181"_s << QString() << u"经度必须在-180~180之间"_s;
    QTest::newRow("-180") << u"甲"_s << u"-180"_s << QString() << QString();
    QTest::newRow("180") << u"甲"_s << u"180"_s << QString() << QString();
    QTest::newRow("both") << QString() << u"-180.5"_s << u"命主不能为空"_s << u"经度必须在-180~180之间"_s;
}

void BaziPageTest::formChecks() {
    QFETCH(QString, name);
    QFETCH(QString, longitude);
    QFETCH(QString, nameError);
    QFETCH(QString, longitudeError);
    open();
    typeText(input()->nameField()->lineEdit(), name);
    click(input()->solarSwitch());
    QVERIFY(record().isSolar);
    click(input()->placeModeSelector()->segment(1));
    QVERIFY(input()->inputLongitude());
    typeText(input()->longitudeField()->lineEdit(), longitude);
    click(input()->startButton());
    QCOMPARE(input() ? input()->nameField()->errorText() : QString(), nameError);
    QCOMPARE(input() ? input()->longitudeField()->errorText() : QString(), longitudeError);
    QCOMPARE(panel() != nullptr, nameError.isEmpty() && longitudeError.isEmpty());
}

// Only a number can be typed or pasted: the pattern's decimal point is a
// point, not any character.
void BaziPageTest::longitudeFieldTakesOnlyANumber() {
    open();
    click(input()->solarSwitch());
    click(input()->placeModeSelector()->segment(1));
    QLineEdit* edit = input()->longitudeField()->lineEdit();
    typeText(edit, u"1a2e.3.4x"_s);
    QCOMPARE(edit->text(), u"12.34"_s);
    QCOMPARE(record().longitude, 12.34);
    edit->selectAll();
    edit->insert(u"东经116"_s);  // a paste that is no number is refused whole
    QCOMPARE(edit->text(), u"12.34"_s);
}

// The birthplace mode with nothing picked has no longitude: the form says so
// instead of starting a chart the calculator refuses.
void BaziPageTest::trueSolarTimeWithoutAPlaceIsNotStarted() {
    open();
    typeText(input()->nameField()->lineEdit(), u"甲"_s);
    click(input()->solarSwitch());
    QCOMPARE(input()->regionButton()->text(), u"点击选择"_s);
    click(input()->startButton());
    QVERIFY(!panel());
    QVERIFY(input()->regionError()->isVisibleTo(input()));
    QCOMPARE(input()->regionError()->text(), u"真太阳时需要出生地经度，请选择出生地址"_s);
    // With true solar time off the stored place stays but is not asked for.
    click(input()->solarSwitch());
    click(input()->startButton());
    QVERIFY(panel());
}

// A county, and two districts of one name in different cities, each get
// their own centre; the next pick opens where the last one was; a place the
// tree has no longitude for gets Beijing's.
void BaziPageTest::birthplaceOfACountyAndOfTwoSameNamedDistricts() {
    open();
    click(input()->solarSwitch());
    const std::shared_ptr<const District> tree = regoin_search::tree();
    auto centre = [&](const QString& area, const QString& city) {
        return regoin_search::findCoordinatesByRegionAndParent(*tree, area, city)->longitude;
    };

    pickRegion(u"河北省"_s, u"石家庄市"_s, u"井陉县"_s);
    QTRY_COMPARE(record().region, u"井陉县"_s);
    QCOMPARE(record().longitude, centre(u"井陉县"_s, u"石家庄市"_s));
    QCOMPARE(input()->regionButton()->text(), u"井陉县"_s);

    pickRegion(u"江苏省"_s, u"南京市"_s, u"鼓楼区"_s);
    QTRY_COMPARE(record().longitude, centre(u"鼓楼区"_s, u"南京市"_s));
    const double nanjing = *record().longitude;
    const QString nanjingCode = input()->lastAreaId();
    pickRegion(u"江苏省"_s, u"徐州市"_s, u"鼓楼区"_s);
    QTRY_COMPARE(record().longitude, centre(u"鼓楼区"_s, u"徐州市"_s));
    QVERIFY(*record().longitude != nanjing);
    QCOMPARE(record().region, u"鼓楼区"_s);
    QVERIFY(input()->lastAreaId() != nanjingCode);

    // The picker reopens at 徐州's 鼓楼区; "取消" changes nothing.
    click(input()->regionButton());
    QTRY_VERIFY(regionPicker());
    QCOMPARE(regionPicker()->current().city, u"徐州市"_s);
    QCOMPARE(regionPicker()->current().area, u"鼓楼区"_s);
    click(regionPicker()->cancelButton());
    QTRY_VERIFY(!regionPicker());
    QCOMPARE(record().longitude, centre(u"鼓楼区"_s, u"徐州市"_s));

    // Typing mode shows the longitude of the last pick.
    click(input()->placeModeSelector()->segment(1));
    QCOMPARE(input()->longitudeField()->text().toDouble(), *record().longitude);

    input()->applyRegion(u"000000"_s, u"无此地"_s, u"无此市"_s);
    QTRY_COMPARE(record().longitude, BaziInputWidget::kDefaultLongitude);
    QCOMPARE(record().region, u"无此地"_s);
}

// A moment chosen on the lunar tab is stored as its Gregorian clock time
// with the lunar flag; the form then shows both rows, and the picker reopens
// on the lunar tab. "取消" changes nothing.
void BaziPageTest::datePickerOnTheLunarTab() {
    open();
    click(input()->dateButton());
    QTRY_VERIFY(picker());
    QVERIFY(!picker()->isLunar());
    QCOMPARE(picker()->wheel(0)->rowText(picker()->wheel(0)->selectedRow()), u"2025年"_s);
    QCOMPARE(picker()->wheel(3)->selectedRow(), 10);
    click(picker()->cancelButton());
    QTRY_VERIFY(!picker());
    QVERIFY(!record().date);

    click(input()->dateButton());
    QTRY_VERIFY(picker());
    click(picker()->lunarButton());
    QVERIFY(picker()->isLunar());
    // 2025-06-01 is 五月初六 of lunar 2025, a year with a leap sixth month.
    QCOMPARE(picker()->wheel(1)->rowText(picker()->wheel(1)->selectedRow()), u"五月"_s);
    QCOMPARE(picker()->wheel(1)->rowCount(), 13);
    const int leap = rowOf(picker()->wheel(1), u"闰六月"_s);
    QCOMPARE(leap, rowOf(picker()->wheel(1), u"六月"_s) + 1);
    picker()->wheel(1)->animateToRow(leap);
    settle();
    picker()->wheel(4)->animateToRow(5);
    settle();
    QCOMPARE(picker()->wheel(2)->rowText(picker()->wheel(2)->selectedRow()), u"初六"_s);
    click(picker()->doneButton());
    QTRY_VERIFY(!picker());
    const CivilDate leapDay = LunarPickerModel::civilOf({2025, -6, 6});
    const QDateTime chosen = localTime(leapDay.year, leapDay.month, leapDay.day, 10, 5);
    QCOMPARE(chosen.date().month(), 7);
    QCOMPARE(record().date, chosen);
    QVERIFY(record().isLunar);
    QCOMPARE(input()->dateButton()->text(), chosen.toString(u"yyyy-MM-dd HH:mm"_s));
    settle();
    QVERIFY(input()->lunarRow()->isVisibleTo(input()));
    QCOMPARE(input()->lunarButton()->text(), u"二〇二五年闰六月初六 10:5"_s);

    click(input()->lunarButton());
    QTRY_VERIFY(picker());
    QVERIFY(picker()->isLunar());
    click(picker()->gregorianButton());
    QCOMPARE(picker()->finalTime(), chosen);
    click(picker()->doneButton());
    QTRY_VERIFY(!picker());
    QVERIFY(!record().isLunar);
}

void BaziPageTest::diceSetsARandomMoment() {
    open();
    click(input()->diceButton());
    QCOMPARE(input()->diceTurns(), 1);
    QVERIFY(!record().date);
    m_clock->advance(BaziInputWidget::kDiceMs);
    QVERIFY(record().date);
    QVERIFY(std::abs(record().date->date().year() - QDate::currentDate().year()) <= 30);
    QVERIFY(!record().isLunar);
    click(input()->diceButton());
    QCOMPARE(input()->diceTurns(), 0);
}

// A tap opens the picker once the wait for a second tap is over; a double
// tap puts back the birth moment the panel opened with.
void BaziPageTest::birthdayLineTapAndDoubleTap() {
    const Bazi saved = putDirect(savedSample());
    open({.caseId = saved.id});
    QTRY_VERIFY(panel());
    QCOMPARE(panel()->birthdayLine()->text(), u"生日：1990-05-01 14:30 马 "_s);
    m_page->form()->container().notifier(baziCreateProvider)->setDate(localTime(1991, 2, 3, 4, 5));
    QCOMPARE(panel()->birthdayLine()->text(), u"生日：1991-02-03 04:05 马 "_s);
    QTest::mouseClick(panel()->birthdayLine(), Qt::LeftButton);
    QVERIFY(!picker());
    m_clock->advance(QApplication::doubleClickInterval());
    QTRY_VERIFY(picker());
    click(picker()->cancelButton());
    QTRY_VERIFY(!picker());

    QTest::mouseDClick(panel()->birthdayLine(), Qt::LeftButton);
    m_clock->advance(QApplication::doubleClickInterval());
    QVERIFY(!picker());
    QCOMPARE(record().date, localTime(1990, 5, 1, 14, 30));
}

// The same gender changes nothing; the other one turns the luck and the
// 天罗/地网 entry.
void BaziPageTest::genderDialog() {
    const Bazi saved = putDirect(savedSample());
    open({.caseId = saved.id});
    QTRY_VERIFY(panel());
    QCOMPARE(textOf(panel()->cell(u"baziStar-13"_s)), u"天罗-"_s);
    const QString firstPeriod = panel()->chart()->periods[1].ganZhi;
    panel()->selectGender();
    QTRY_VERIFY(m_window->top()->name() == u"/gender"_s);
    auto* male = m_window->top()->widget()->findChild<ListTile*>(u"baziGender-1"_s);
    QCOMPARE(male->trailingIcon(), MaterialIcon::check);
    click(male);
    QTRY_COMPARE(m_window->top(), m_route.data());
    QCOMPARE(record().gender, 1);

    click(panel()->pillars()->cell(u"gods"_s, 2));
    QTRY_VERIFY(m_window->top()->name() == u"/gender"_s);
    click(m_window->top()->widget()->findChild<ListTile*>(u"baziGender-0"_s));
    QTRY_COMPARE(record().gender, 0);
    QCOMPARE(textOf(panel()->cell(u"baziStar-13"_s)), u"地网-"_s);
    QVERIFY(panel()->chart()->periods[1].ganZhi != firstPeriod);
}

void BaziPageTest::starsAndLuckTabs() {
    const Bazi saved = putDirect(savedSample());
    open({.caseId = saved.id});
    QTRY_VERIFY(panel());
    // Five rows of stars, the last with two.
    for (int row = 0; row < 5; ++row) {
        QWidget* r = panel()->chartCard()->findChild<QWidget*>(u"baziStarRow-"_s + QString::number(row));
        QVERIFY(r);
        QCOMPARE(r->findChildren<MeaningText*>(Qt::FindDirectChildrenOnly).size(), row < 4 ? 4 : 2);
    }
    QVERIFY(textOf(panel()->cell(u"baziStar-15"_s)).startsWith(u"魁罡-"_s));
    QCOMPARE(textOf(panel()->cell(u"baziMingGong"_s)).left(3), u"命宫:"_s);

    BaziLuckCard* luck = panel()->luckCard();
    QCOMPARE(luck->tab(0)->text(), u"大运"_s);
    QCOMPARE(luck->currentTab(), 0);
    // Born 1990-05-01, a man of a yang year: luck starts after the birth
    // year, so the first tab after 大运 is 0岁.
    QCOMPARE(luck->tab(1)->text(), u"0岁"_s);
    // Ten periods on 大运; the one holding 2025 in red.
    QWidget* overview = luck->page(0);
    int red = 0;
    for (int r = 0; r < 10; ++r) {
        auto* cell = overview->findChild<MeaningText*>(u"baziDaYun-%1-1"_s.arg(r));
        QVERIFY(cell);
        if (cell->options().color == QColor::fromRgba(BaziLuckCard::kMarkedRowColor)) ++red;
    }
    QCOMPARE(red, 1);
    QVERIFY(!overview->findChild<MeaningText*>(u"baziDaYun-10-1"_s));

    // The current period's tab is marked; in it this year's row is marked in
    // the period and flowing-year columns.
    int current = -1;
    for (int i = 1; i < luck->tabCount(); ++i) {
        if (luck->tabPeriods()[i - 1].current) current = i;
    }
    QVERIFY(current > 0);
    QCOMPARE(luck->tab(current)->font().weight(), QFont::Bold);
    luck->setCurrentTab(current);
    QWidget* years = luck->page(current);
    QVERIFY(years && years->isVisible());
    const BaziLuckPeriod& period = luck->tabPeriods()[current - 1];
    const int row = int(2025 - period.startYear);
    const QColor mark = QColor::fromRgba(BaziLuckCard::kCurrentColor);
    QCOMPARE(years->findChild<MeaningText*>(u"baziYear-%1-1"_s.arg(row))->options().color, mark);
    QCOMPARE(years->findChild<MeaningText*>(u"baziYear-%1-2"_s.arg(row))->options().color, mark);
    QVERIFY(years->findChild<MeaningText*>(u"baziYear-%1-0"_s.arg(row))->text() == u"2025年"_s);
    // Before this year's birthday (1 May; now is 1 June: after it) the minor
    // luck of this year is marked.
    QCOMPARE(years->findChild<MeaningText*>(u"baziYear-%1-3"_s.arg(row))->options().color, mark);
    QVERIFY(!luck->page(0)->isVisible());

    // The 0岁 tab shows "-----" in the period column.
    luck->setCurrentTab(1);
    QCOMPARE(luck->page(1)->findChild<MeaningText*>(u"baziYear-0-1"_s)->text(), u"-----"_s);
    QCOMPARE(luck->page(1)->findChild<MeaningText*>(u"baziYear-0-0"_s)->text(), u"1990年"_s);
}

// A chart handed over with true solar time and no longitude cannot be cast:
// the panel says why instead of ending the program, and the notes can still
// be kept.
void BaziPageTest::rejectedRecordShowsAMessage() {
    Bazi draft = Bazi::create(kBaziPageNow);
    draft.name = u"甲"_s;
    draft.date = localTime(1990, 5, 1, 14, 30);
    draft.isSolar = true;
    ProviderContainer chat(m_container.get(), {chatBaziCreateOverride(draft)});
    BaziPageOptions options;
    options.timers = m_clock;
    options.clock = [] { return kBaziPageNow; };
    m_window = std::make_unique<test::PageWindow>(new QLabel(u"home"_s));
    auto* page = new BaziPage(chat, {.bazi = draft, .draft = true}, options);
    m_window->navigator->push(page, u"/bazi"_s);
    BaziPanel* p = page->form()->panel();
    QVERIFY(p);
    QVERIFY(!p->chart());
    QCOMPARE(p->errorText()->text(), u"无法排盘：真太阳时需要出生地经度。"_s);
    QCOMPARE(p->birthdayLine()->text(), u"生日：1990-05-01 14:30"_s);
    QVERIFY(!page->deleteButton());
    QVERIFY(!p->backButton());
    QVERIFY(p->saveButton()->isEnabled());
    m_window.reset();
}

// A birth moment changed on the panel writes the pillars again, so the list
// and its search show what the chart shows.
void BaziPageTest::siZhuFollowsAMomentChangedInThePanel() {
    open();
    typeText(input()->nameField()->lineEdit(), u"甲"_s);
    click(input()->startButton());
    QCOMPARE(record().siZhu, u"乙巳 辛巳 辛丑 癸巳"_s);
    m_page->form()->selectDateTime();
    QTRY_VERIFY(picker());
    picker()->wheel(0)->animateToRow(1989);  // 1990
    settle();
    click(picker()->doneButton());
    QTRY_VERIFY(!picker());
    QCOMPARE(record().date, localTime(1990, 6, 1, 10, 0));
    QCOMPARE(record().siZhu, panel()->chart()->pillars.join(u' '));
    QCOMPARE(record().siZhu, chart_calculator::calculateBazi(record()).toString());
    QVERIFY(record().siZhu != u"乙巳 辛巳 辛丑 癸巳"_s);
}

// A saved case reopens with its chart; an edit saved after another change
// of the same notes asks which to keep.
void BaziPageTest::reopenEditAndConflict() {
    const Bazi saved = putDirect(savedSample());
    open({.caseId = saved.id});
    QVERIFY(m_page->deleteButton() == nullptr);  // only a given record shows the icon
    QTRY_VERIFY(panel());
    QVERIFY(!panel()->backButton());
    QCOMPARE(panel()->summaryField()->text(), u"身弱"_s);
    QCOMPARE(panel()->tagController()->tags(), QStringList{u"事业"_s});

    panel()->summaryField()->setText(u"身弱，喜木火"_s);
    QCOMPARE(record().summary, u"身弱，喜木火"_s);
    Bazi elsewhere = *bazis(*isarClient()).get(saved.id);
    elsewhere.summary = u"身强"_s;
    elsewhere.tags = QStringList{u"事业"_s, u"婚姻"_s};
    putDirect(elsewhere);
    // The other change arrives: its tags show, the user's text stays until
    // they choose.
    QTRY_COMPARE(panel()->tagController()->tags(), (QStringList{u"事业"_s, u"婚姻"_s}));
    QCOMPARE(panel()->summaryField()->text(), u"身弱，喜木火"_s);

    panel()->save();
    QTRY_VERIFY(m_window->top() && qobject_cast<CaseConflictDialog*>(m_window->top()->widget()));
    auto* dialog = qobject_cast<CaseConflictDialog*>(m_window->top()->widget());
    QCOMPARE(dialog->findChild<QLabel*>(u"conflictGroup0"_s)->text(), u"断语"_s);
    QCOMPARE(dialog->row(0, CaseConflictDialog::Choice::latest)->subtitle(), u"身强"_s);
    click(dialog->row(0, CaseConflictDialog::Choice::mine));
    click(dialog->saveButton());
    QTRY_VERIFY(!m_route);
    QCOMPARE(bazis(*isarClient()).get(saved.id)->summary, u"身弱，喜木火"_s);
    QCOMPARE(bazis(*isarClient()).get(saved.id)->tags, (QStringList{u"事业"_s, u"婚姻"_s}));
}

void BaziPageTest::newerStoredTagsKeepTheEditedSummary() {
    const Bazi saved = putDirect(savedSample());
    open({.caseId = saved.id});
    QTRY_VERIFY(panel());
    panel()->summaryField()->setText(u"未存的断语"_s);
    Bazi elsewhere = *bazis(*isarClient()).get(saved.id);
    elsewhere.tags = QStringList{u"事业"_s, u"财运"_s};
    putDirect(elsewhere);
    QTRY_COMPARE(panel()->tagController()->tags(), (QStringList{u"事业"_s, u"财运"_s}));
    QCOMPARE(panel()->summaryField()->text(), u"未存的断语"_s);
    QCOMPARE(record().summary, u"未存的断语"_s);
}

void BaziPageTest::deleteAsksFirst() {
    const Bazi saved = putDirect(savedSample());
    open({.bazi = saved});
    QVERIFY(m_page->deleteButton());
    QTRY_VERIFY(panel());
    auto answer = [&](const QString& button) {
        QTRY_VERIFY(m_window->top() && m_window->top()->name() == u"/delete-case"_s);
        QCOMPARE(m_window->top()->widget()->findChild<QLabel*>(u"alertDialogTitle"_s)->text(), u"提醒"_s);
        for (QPushButton* b : m_window->top()->widget()->findChildren<QPushButton*>())
            if (b->text() == button) click(b);
    };
    click(m_page->deleteButton());
    answer(u"取消"_s);
    QTRY_VERIFY(!m_page->isDeleting());
    QVERIFY(m_route);
    QVERIFY(bazis(*isarClient()).get(saved.id));

    click(m_page->deleteButton());
    answer(u"确定"_s);
    QTRY_VERIFY(!m_route);
    QVERIFY(!bazis(*isarClient()).get(saved.id));
}

void BaziPageTest::deleteOfACaseGoneElsewhere() {
    const Bazi saved = putDirect(savedSample());
    open({.bazi = saved});
    QTRY_VERIFY(panel());
    const std::shared_ptr<ObjectDatabase> db = isarClient();
    DiagnosticTransactions::diagnosticWriteTxn(db, [&] { bazis(*db).remove(saved.id); });
    QTRY_COMPARE(m_page->detail()->bannerText(), u"原案例已删除或变更，当前输入已保留。"_s);
    click(m_page->deleteButton());
    QTRY_COMPARE(m_window->snack(), u"原案例已删除或变更，请重新打开。"_s);
    QVERIFY(m_window->top() == m_route.data());
    QVERIFY(!m_page->isDeleting());
}

void BaziPageTest::lookInBothThemes() {
    QTemporaryDir shots;
    open({}, {520, 900});
    typeText(input()->nameField()->lineEdit(), u"王五"_s);
    click(input()->solarSwitch());
    m_page->form()->container().notifier(baziCreateProvider)->setDateAndLunar(localTime(1990, 5, 1, 14, 30), true);
    settle();
    test::grabInBothThemes(m_window->window, shots, u"bazi_form_narrow"_s);
    click(input()->dateButton());
    QTRY_VERIFY(picker());
    click(picker()->lunarButton());
    test::grabInBothThemes(m_window->window, shots, u"bazi_date_picker"_s);
    click(picker()->cancelButton());
    QTRY_VERIFY(!picker());
    click(input()->regionButton());
    QTRY_VERIFY(regionPicker());
    test::grabInBothThemes(m_window->window, shots, u"bazi_region_picker"_s);
    click(regionPicker()->cancelButton());
    QTRY_VERIFY(!regionPicker());
    click(input()->solarSwitch());
    click(input()->startButton());
    QVERIFY(panel());
    settle();
    m_window->window.resize(1100, 1400);
    QCoreApplication::processEvents();
    test::grabInBothThemes(m_window->window, shots, u"bazi_panel_wide"_s);
    panel()->luckCard()->setCurrentTab(3);
    m_window->window.resize(520, 1600);
    QCoreApplication::processEvents();
    test::grabInBothThemes(m_window->window, shots, u"bazi_panel_narrow"_s);
}

namespace {

// Notches of the wheel turned by `delta` each with the pointer over `w`,
// delivered as the window system delivers them: to `w`, then up through the
// parents that ignore them.
void wheelOver(QWidget* w, QPoint delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier, int notches = 3) {
    for (int i = 0; i < notches; ++i) {
        QPointF local = QRectF(w->rect()).center();
        const QPointF global = w->mapToGlobal(local);
        for (QWidget* at = w; at; at = at->parentWidget()) {
            QWheelEvent wheel(local, global, QPoint(), delta, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
            // A widget that returns false has not handled it, whatever the flag says.
            if ((QApplication::sendEvent(at, &wheel) && wheel.isAccepted()) || at->isWindow()) break;
            local += at->pos();
        }
    }
}

// Three notches down with the pointer over `w`.
void wheelDownOver(QWidget* w) { wheelOver(w, QPoint(0, -120)); }

}  // namespace

// The chart scrolls while the pointer is over the luck table and its tabs,
// not only over the margins.
void BaziPageTest::wheelOverTheLuckTableDidNotScrollThePage() {
    const Bazi saved = putDirect(savedSample());
    open({.caseId = saved.id}, QSize(900, 600));
    QTRY_VERIFY(panel());
    BaziLuckCard* luck = panel()->luckCard();
    auto* page = qobject_cast<QScrollArea*>(luck->parentWidget());
    for (QWidget* w = luck; w && !page; w = w->parentWidget()) page = qobject_cast<QScrollArea*>(w);
    QVERIFY(page);
    QScrollBar* bar = page->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);

    QList<QWidget*> targets{luck->page(0)->findChild<QWidget*>(u"baziDaYun-1-1"_s),
                            luck->page(0)->findChild<QWidget*>(u"baziDaYun-2-0"_s), luck->tab(0)};
    luck->setCurrentTab(2);
    targets.push_back(luck->page(2)->findChild<QWidget*>(u"baziYear-3-2"_s));
    luck->setCurrentTab(0);
    for (QWidget* target : targets) {
        QVERIFY(target);
        if (!target->isVisible()) luck->setCurrentTab(2);
        bar->setValue(0);
        page->ensureWidgetVisible(target, 0, 0);
        QApplication::processEvents();
        const int before = bar->value();
        QVERIFY(before < bar->maximum());
        wheelDownOver(target);
        QVERIFY2(bar->value() > before, qPrintable(target->objectName()));
    }
}

void BaziPageTest::wheelOverTheLuckTabsTurnedThemInsteadOfThePage_data() {
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("tabsTurn");  // else the page scrolls
    QTest::newRow("down") << QPoint(0, -120) << Qt::KeyboardModifiers() << false;
    QTest::newRow("up") << QPoint(0, 120) << Qt::KeyboardModifiers() << false;
    QTest::newRow("sideways") << QPoint(-120, 0) << Qt::KeyboardModifiers() << true;
    QTest::newRow("down with Shift") << QPoint(0, -120) << Qt::KeyboardModifiers(Qt::ShiftModifier) << true;
}

// A window narrow enough that the luck tabs run past its edge: a turn of the
// wheel up or down with the pointer over them scrolls the chart, as it does
// everywhere else on it; the tabs move sideways only for a sideways turn or
// one with Shift held.
void BaziPageTest::wheelOverTheLuckTabsTurnedThemInsteadOfThePage() {
    QFETCH(QPoint, delta);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, tabsTurn);
    const Bazi saved = putDirect(savedSample());
    open({.caseId = saved.id}, QSize(480, 500));
    QTRY_VERIFY(panel());
    BaziLuckCard* luck = panel()->luckCard();
    auto* tabs = luck->findChild<QScrollArea*>(u"baziLuckTabs"_s);
    QVERIFY(tabs);
    QTRY_VERIFY(tabs->horizontalScrollBar()->maximum() > 0);
    auto* page = m_page->findChild<QScrollArea*>(u"baziPageScroll"_s);
    QVERIFY(page);
    QScrollBar* bar = page->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    // The tabs near the top of the window, with room to scroll both ways.
    bar->setValue(tabs->mapTo(page->widget(), QPoint(0, 0)).y() - 100);
    QApplication::processEvents();
    const int pageBefore = bar->value();
    QVERIFY(pageBefore >= bar->minimum() + 100 && pageBefore <= bar->maximum() - 100);
    const int tabsBefore = tabs->horizontalScrollBar()->value();

    wheelOver(luck->tab(1), delta, modifiers);
    if (tabsTurn) {
        QVERIFY(tabs->horizontalScrollBar()->value() > tabsBefore);
        QCOMPARE(bar->value(), pageBefore);
    } else {
        QCOMPARE(tabs->horizontalScrollBar()->value(), tabsBefore);
        QVERIFY(delta.y() < 0 ? bar->value() > pageBefore : bar->value() < pageBefore);
    }
}

// The date button, the dice and the filled "开始排盘" show a ring when Tab
// reaches them, in both colour modes: each looks different focused.
void BaziPageTest::focusRingWasInvisible() {
    open();
    QVERIFY(input());
    QVERIFY(QTest::qWaitForWindowActive(&m_window->window));
    QTemporaryDir dir;
    const QList<QPushButton*> buttons{input()->dateButton(), input()->diceButton(), input()->startButton()};
    for (const bool dark : {false, true}) {
        Theme::apply(dark ? Theme::dark() : Theme::light());
        QApplication::processEvents();
        for (QPushButton* button : buttons) {
            input()->nameField()->lineEdit()->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            // As the window shows it, over the page behind it.
            const auto look = [&] {
                const QRect area(button->mapTo(&m_window->window, QPoint(0, 0)), button->size());
                return m_window->window.grab(area).toImage();
            };
            const QImage plain = look();
            // Reached from the control before it with Tab.
            QWidget* before = button->previousInFocusChain();
            while (before != button && !(before->focusPolicy() & Qt::TabFocus && before->isVisible()))
                before = before->previousInFocusChain();
            before->setFocus(Qt::TabFocusReason);
            QTest::keyClick(before, Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), button);
            QApplication::processEvents();
            const QImage focused = look();
            QVERIFY2(focused != plain, qPrintable(button->objectName()));
            const QString name = u"focus-ring-%1-%2.png"_s.arg(button->objectName(), dark ? u"dark"_s : u"light"_s);
            QVERIFY(focused.save(test::screenshotPath(dir, name)));
            // The filled button's ring stands out from the page around it
            // and from the gap inside it, at 3:1 or more.
            if (button == input()->startButton()) {
                const test::RingPixels px = test::ringPixels(button, Qt::LeftEdge);
                QVERIFY2(test::contrastRatio(px.ring, px.outside) >= 3, qPrintable(name));
                QVERIFY2(test::contrastRatio(px.ring, px.inside) >= 3, qPrintable(name));
            }
        }
        QVERIFY(m_window->window.grab().save(
            test::screenshotPath(dir, u"focus-ring-form-%1.png"_s.arg(dark ? u"dark"_s : u"light"_s))));
    }
    Theme::apply(Theme::light());
}

void BaziPageTest::tagTabOrderRanFieldFirst_data() {
    QTest::addColumn<bool>("saved");
    QTest::newRow("new case") << false;
    QTest::newRow("saved case") << true;
}

// Tab goes from the summary through the chips' close icons in the order the
// chips are shown, then to the typing field, as on a liuyao case: with the
// tags a case opened with, and again after a tag typed here.
void BaziPageTest::tagTabOrderRanFieldFirst() {
    QFETCH(bool, saved);
    if (saved) {
        open({.caseId = putDirect(savedSample()).id});
    } else {
        open();
        typeText(input()->nameField()->lineEdit(), u"李四"_s);
        click(input()->startButton());
    }
    QTRY_VERIFY(panel());
    QVERIFY(QTest::qWaitForWindowActive(&m_window->window));
    TagInput* tags = panel()->tagInput();
    auto verifyOrder = [&](const QStringList& shown) {
        QList<QWidget*> expected;
        for (const QString& tag : shown) expected.append(tags->chip(tag)->findChild<QWidget*>(u"tagChipClose"_s));
        expected.append(tags->lineEdit());
        const QList<QWidget*> stops = test::tabStopsToAButton(panel()->summaryField());
        QCOMPARE(stops.mid(0, stops.size() - 1), expected);
    };
    const QStringList first = saved ? QStringList{u"事业"_s} : QStringList();
    verifyOrder(first);
    typeText(tags->lineEdit(), u"婚姻 "_s);
    verifyOrder(first + QStringList{u"婚姻"_s});
}

void BaziPageTest::tagLeftInTheFieldWasDroppedAtSave_data() {
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<QStringList>("added");  // the tags the typed text makes
    QTest::newRow("new case") << false << u"eef"_s << true << QStringList{u"eef"_s};
    QTest::newRow("saved case") << true << u"eef"_s << true << QStringList{u"eef"_s};
    QTest::newRow("saved case, a tag of 101") << true << QString(101, u'长') << false << QStringList{QString(101, u'长')};
    QTest::newRow("new case, a Chinese comma and blank")
        << false << u"财运，婚姻　健康"_s << true << QStringList{u"财运"_s, u"婚姻"_s, u"健康"_s};
}

// Text still in the tag field when "保存" is pressed becomes a tag of the
// saved case, as if ended with Enter; beyond the tag limits the save is
// refused with the limits' sentence and the text stays on screen as a chip.
void BaziPageTest::tagLeftInTheFieldWasDroppedAtSave() {
    QFETCH(bool, saved);
    QFETCH(QString, typed);
    QFETCH(bool, fits);
    QFETCH(QStringList, added);
    std::optional<qint64> id;
    if (saved) {
        id = putDirect(savedSample()).id;
        open({.caseId = *id});
    } else {
        open();
        typeText(input()->nameField()->lineEdit(), u"李四"_s);
        click(input()->startButton());
    }
    QTRY_VERIFY(panel());
    const QStringList before = saved ? QStringList{u"事业"_s} : QStringList();
    typeText(panel()->tagInput()->lineEdit(), typed);
    click(panel()->saveButton());
    const QStringList expected = before + added;
    if (fits) {
        QTRY_VERIFY(!m_route);
        const QList<Bazi> stored = bazis(*isarClient()).query().findAll();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].tags, expected);
        return;
    }
    QTRY_COMPARE(m_window->snack(), u"标签需为文本列表，最多 50 项，每项不超过 100 字。"_s);
    QVERIFY(m_route);
    QCOMPARE(panel()->tagController()->tags(), expected);
    QVERIFY(panel()->tagInput()->chip(typed));
    QCOMPARE(bazis(*isarClient()).get(*id)->tags, before);
}

void BaziPageTest::goingBackDroppedUnsavedWork_data() {
    QTest::addColumn<test::BackRoad>("road");
    QTest::addColumn<QString>("kind");    // "saved", "chart" (started, never saved) or "form" (a new case's)
    QTest::addColumn<QString>("edit");    // "summary", "tag", "name", "gone" (the case deleted elsewhere) or nothing
    QTest::addColumn<QString>("choice");  // the answer; empty when no question may come
    QTest::addColumn<bool>("leaves");
    using R = test::BackRoad;
    QTest::newRow("Escape, saved, notes, 取消") << R::escape << u"saved"_s << u"summary"_s << u"取消"_s << false;
    QTest::newRow("Alt+Left, saved, notes, 保存") << R::altLeft << u"saved"_s << u"summary"_s << u"保存"_s << true;
    QTest::newRow("mouse back, saved, a tag left typed, 放弃")
        << R::mouseBack << u"saved"_s << u"tag"_s << u"放弃"_s << true;
    // The save fails: the page stays with the store's sentence.
    QTest::newRow("←, saved, notes, case gone, 保存") << R::backButton << u"saved"_s << u"gone"_s << u"保存"_s << false;
    QTest::newRow("Escape, chart, 保存") << R::escape << u"chart"_s << QString() << u"保存"_s << true;
    QTest::newRow("Alt+Left, chart, 取消") << R::altLeft << u"chart"_s << QString() << u"取消"_s << false;
    QTest::newRow("mouse back, chart, 放弃") << R::mouseBack << u"chart"_s << QString() << u"放弃"_s << true;
    QTest::newRow("←, chart, 保存") << R::backButton << u"chart"_s << u"tag"_s << u"保存"_s << true;
    QTest::newRow("←, form, a name, 保存") << R::backButton << u"form"_s << u"name"_s << u"保存"_s << true;
    QTest::newRow("Escape, form, a name, 放弃") << R::escape << u"form"_s << u"name"_s << u"放弃"_s << true;
    QTest::newRow("Escape, saved, nothing") << R::escape << u"saved"_s << QString() << QString() << true;
    QTest::newRow("Alt+Left, saved, nothing") << R::altLeft << u"saved"_s << QString() << QString() << true;
    QTest::newRow("mouse back, saved, nothing") << R::mouseBack << u"saved"_s << QString() << QString() << true;
    QTest::newRow("←, saved, nothing") << R::backButton << u"saved"_s << QString() << QString() << true;
    QTest::newRow("Escape, form, nothing") << R::escape << u"form"_s << QString() << QString() << true;
}

// Going back from a case with unsaved work asks "保存", "放弃" or "取消"
// whichever way the user goes; with nothing unsaved the page goes at once.
void BaziPageTest::goingBackDroppedUnsavedWork() {
    QFETCH(test::BackRoad, road);
    QFETCH(QString, kind);
    QFETCH(QString, edit);
    QFETCH(QString, choice);
    QFETCH(bool, leaves);
    const std::shared_ptr<ObjectDatabase> db = isarClient();
    std::optional<qint64> id;
    if (kind == u"saved"_s) {
        id = putDirect(savedSample()).id;
        open({.caseId = *id});
        QTRY_VERIFY(panel());
    } else {
        open();
        if (kind == u"chart"_s) {
            typeText(input()->nameField()->lineEdit(), u"李四"_s);
            click(input()->startButton());
            QVERIFY(panel());
        }
    }
    QSignalSpy closed(m_route.data(), &Route::finished);
    QWidget* at = panel() ? static_cast<QWidget*>(panel()->summaryField()->editor()) : input()->nameField()->lineEdit();
    if (edit == u"summary"_s || edit == u"gone"_s) {
        panel()->summaryField()->editor()->moveCursor(QTextCursor::End);
        typeText(at, u"，官杀混杂"_s);
    }
    if (edit == u"tag"_s) {
        at = panel()->tagInput()->lineEdit();
        typeText(at, u"婚姻"_s);
    }
    if (edit == u"name"_s) typeText(at, u"王五"_s);
    if (edit == u"gone"_s) {
        DiagnosticTransactions::diagnosticWriteTxn(db, [&] { bazis(*db).remove(*id); });
        QTRY_COMPARE(m_page->detail()->bannerText(), u"原案例已删除或变更，当前输入已保留。"_s);
    }
    at->setFocus();
    const QString summary = panel() ? panel()->summaryField()->text() : QString();

    test::goBack(road, at, m_page->appBar()->backButton());
    if (choice.isEmpty()) {
        // Gone at once, without a word.
        QCOMPARE(closed.size(), 1);
        QVERIFY(!m_window->top()->isPopup());
        QCOMPARE(bazis(*db).count(), id ? 1 : 0);
        if (id) QCOMPARE(bazis(*db).get(*id)->summary, std::optional<QString>(u"身弱"_s));
        return;
    }
    QTRY_VERIFY(m_window->top()->isPopup());
    QWidget* dialog = m_window->top()->widget();
    QCOMPARE(dialog->objectName(), u"unsavedCaseDialog"_s);
    QVERIFY(test::buttonNamed(dialog, choice));
    click(test::buttonNamed(dialog, choice));
    if (!leaves) {
        QTRY_VERIFY(!m_window->top()->isPopup());
        if (edit == u"gone"_s) QTRY_COMPARE(m_window->snack(), u"原案例已删除或变更，请重新打开。"_s);
        QTRY_VERIFY(!panel()->isSaving());
        QCOMPARE(m_window->top(), m_route.data());
        QCOMPARE(closed.size(), 0);
        QCOMPARE(panel()->summaryField()->text(), summary);
        if (edit != u"gone"_s) QCOMPARE(bazis(*db).count(), id ? 1 : 0);
        if (id && edit != u"gone"_s) QCOMPARE(bazis(*db).get(*id)->summary, std::optional<QString>(u"身弱"_s));
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 10000);
    const QList<Bazi> stored = bazis(*db).query().findAll();
    if (choice == u"放弃"_s) {
        QCOMPARE(stored.size(), id ? 1 : 0);
        if (id) QCOMPARE(stored[0].summary, std::optional<QString>(u"身弱"_s));
        if (id) QCOMPARE(stored[0].tags, std::optional<QStringList>(QStringList{u"事业"_s}));
        return;
    }
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored[0].summary.value_or(QString()), summary);
    if (kind == u"saved"_s) QCOMPARE(stored[0].name, std::optional<QString>(u"张三"_s));
    if (kind == u"chart"_s) QCOMPARE(stored[0].name, std::optional<QString>(u"李四"_s));
    if (kind == u"form"_s) {
        // Started as "开始排盘" would, then saved.
        QCOMPARE(stored[0].name, std::optional<QString>(u"王五"_s));
        QCOMPARE(stored[0].siZhu, std::optional<QString>(u"乙巳 辛巳 辛丑 癸巳"_s));
    }
    if (edit == u"tag"_s) QCOMPARE(stored[0].tags, std::optional<QStringList>(QStringList{u"婚姻"_s}));
}

void BaziPageTest::untouchedNotesWereTakenForAnEdit_data() {
    QTest::addColumn<QString>("character");
    QTest::newRow("CR") << u"\r"_s;
    QTest::newRow("CRLF") << u"\r\n"_s;
    QTest::newRow("NBSP") << QString(QChar(0x00A0));
    QTest::newRow("U+2028") << QString(QChar(0x2028));
    QTest::newRow("U+2029") << QString(QChar(0x2029));
}

// Stored notes holding a character the editor gives back changed, left
// untouched while another device's tags are folded in: going back asks
// nothing and the stored notes keep the character.
void BaziPageTest::untouchedNotesWereTakenForAnEdit() {
    QFETCH(QString, character);
    Bazi sample = savedSample();
    sample.summary = u"身弱"_s + character + u"喜木火"_s;
    const qint64 id = putDirect(sample).id;
    open({.caseId = id});
    QTRY_VERIFY(panel());
    Bazi elsewhere = *bazis(*isarClient()).get(id);
    elsewhere.tags = QStringList{u"事业"_s, u"财运"_s};
    putDirect(elsewhere);
    QTRY_COMPARE(panel()->tagController()->tags(), (QStringList{u"事业"_s, u"财运"_s}));
    QSignalSpy closed(m_route.data(), &Route::finished);
    QWidget* at = panel()->summaryField()->editor();
    at->setFocus();
    test::goBack(test::BackRoad::escape, at, nullptr);
    QCOMPARE(closed.size(), 1);
    QVERIFY(!m_window->top()->isPopup());
    QCOMPARE(bazis(*isarClient()).get(id)->summary, sample.summary);
}

// "返回" keeps the tags of a new case's panel (one left typed in the field)
// for the next chart, as it keeps the birth and the notes.
void BaziPageTest::backFromThePanelDroppedTheTags() {
    open();
    typeText(input()->nameField()->lineEdit(), u"李四"_s);
    click(input()->startButton());
    QVERIFY(panel());
    typeText(panel()->summaryField()->editor(), u"身弱"_s);
    typeText(panel()->tagInput()->lineEdit(), u"事业 财运"_s);
    click(panel()->backButton());
    QVERIFY(input());
    click(input()->startButton());
    QVERIFY(panel());
    QCOMPARE(panel()->summaryField()->text(), u"身弱"_s);
    QCOMPARE(panel()->tagController()->tags(), (QStringList{u"事业"_s, u"财运"_s}));
}

namespace {

// Where the rows of the "大运" table stand, top to bottom, in the panel.
QList<int> daYunRowTops(BaziPanel* panel) {
    QList<int> tops;
    for (int r = 0; r < 10; ++r) {
        QWidget* cell = panel->luckCard()->page(0)->findChild<QWidget*>(u"baziDaYun-%1-0"_s.arg(r));
        if (!cell) return {};
        tops.append(cell->mapTo(panel, QPoint(0, 0)).y());
    }
    return tops;
}

// How many lines the chips of the tag input take.
int chipLines(TagInput* input) {
    QSet<int> tops;
    for (QWidget* chip : input->findChildren<QWidget*>(u"tagChip"_s, Qt::FindDirectChildrenOnly)) {
        if (chip->isVisible()) tops.insert(chip->y());
    }
    return int(tops.size());
}

}  // namespace

void BaziPageTest::growingTagsSqueezedTheLuckTable_data() {
    QTest::addColumn<int>("width");
    for (const bool dark : {false, true}) {
        const char* mode = dark ? "dark" : "light";
        QTest::addRow("480 px, %s", mode) << 480;
        QTest::addRow("900 px, %s", mode) << 900;
    }
}

// Tags typed until their chips fill four lines (16 at 480 px, 36 at 900
// px): the tag input grows and the
// page grows with it, while the chart above keeps its size and the "大运"
// table the pitch of its rows (it gave up height instead: 25 px a row with
// no chips, 14 px with four lines of them, the rows overlapping).
void BaziPageTest::growingTagsSqueezedTheLuckTable() {
    QFETCH(int, width);
    Theme::apply(QByteArray(QTest::currentDataTag()).endsWith("dark") ? Theme::dark() : Theme::light());
    Bazi sample = savedSample();
    sample.tags.reset();
    const Bazi saved = putDirect(sample);
    open({.caseId = saved.id}, QSize(width, 900));
    QTRY_VERIFY(panel());
    QTRY_VERIFY(panel()->isVisible());
    auto* page = m_page->findChild<QScrollArea*>(u"baziPageScroll"_s);
    QVERIFY(page);
    QApplication::processEvents();
    TagInput* input = panel()->tagInput();
    QCOMPARE(chipLines(input), 0);
    const QList<int> before = daYunRowTops(panel());
    QCOMPARE(before.size(), 10);
    const int pitch = before[1] - before[0];
    const int fontHeight = QFontMetrics(Theme::current().font(TextRole::bodyMedium)).height();
    QVERIFY2(pitch >= fontHeight, qPrintable(QString::number(pitch)));
    const int chartHeight = panel()->chartCard()->height();
    const int inputHeight = input->height();
    const int scrollRoom = page->verticalScrollBar()->maximum();

    // Tag after tag, each ended by a blank, until a fifth line of chips
    // would begin.
    int typed = 0;
    for (; typed < 60; ++typed) {
        typeText(input->lineEdit(), u"标签%1 "_s.arg(typed + 1, 2, 10, QChar(u'0')));
        QApplication::processEvents();
        if (chipLines(input) > 4) break;
    }
    panel()->tagController()->removeTag(u"标签%1"_s.arg(typed + 1, 2, 10, QChar(u'0')));
    QTRY_COMPARE(chipLines(input), 4);
    QTRY_VERIFY(input->height() > inputHeight);
    const int grown = input->height() - inputHeight;

    const QList<int> after = daYunRowTops(panel());
    QCOMPARE(after.size(), 10);
    for (int r = 1; r < 10; ++r) {
        QVERIFY2(after[r] - after[r - 1] == pitch,
                 qPrintable(u"row %1: %2 px, %3 px without tags"_s.arg(r).arg(after[r] - after[r - 1]).arg(pitch)));
    }
    QCOMPARE(after, before);
    QCOMPARE(panel()->chartCard()->height(), chartHeight);
    QTRY_COMPARE(page->verticalScrollBar()->maximum(), scrollRoom + grown);

    QTemporaryDir shots;
    page->ensureWidgetVisible(input);
    QApplication::processEvents();
    QVERIFY(m_window->window.grab().save(test::screenshotPath(
        shots, u"bazi_tags_%1_%2.png"_s.arg(width).arg(Theme::current().isDark() ? u"dark"_s : u"light"_s))));
}

QIWU_TEST_MAIN(BaziPageTest)
#include "bazi_page_test.moc"
