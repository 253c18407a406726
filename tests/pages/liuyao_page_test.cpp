// The liuyao page: a new reading goes from the casting input to the panel and
// back with everything kept; an unsaved chart shows its panel at once.
#include "pages/liuyao_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "components/animated_stack.h"
#include "components/app_bar.h"
#include "components/liuyao_chart_table.h"
#include "components/liuyao_panel.h"
#include "components/outlined_text_field.h"
#include "components/segmented_button.h"
#include "components/theme.h"
#include "components/yao_widget.h"
#include "pages/page_test_support.h"
#include "providers/provider_container.h"
#include "service/isar_database.h"
#include "support/manual_timer_source.h"
#include "support/test_env.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;
using test::click;
using test::typeText;

namespace {

using Lines = QList<YaoType>;
const QDateTime kNow(QDate(2024, 5, 1), QTime(14, 30), Qt::LocalTime);



}  // namespace

class LiuyaoPageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Theme::apply(Theme::light()); }
    void init();
    void cleanup();

    void newReadingStartsWithTheInput();
    void backFromThePanelKeepsTheReading();
    void ganZhiReadingRoundTrip();
    void unsavedChartShowsItsPanel();

private:
    LiuyaoPage* open(LiuyaoPageArgs args = {});

    std::unique_ptr<test::TempAppEnv> m_env;
    std::unique_ptr<ProviderContainer> m_container;
    std::shared_ptr<test::ManualTimerSource> m_clock;
    std::unique_ptr<test::PageWindow> m_window;
};

void LiuyaoPageTest::init() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env = std::make_unique<test::TempAppEnv>();
    m_container = std::make_unique<ProviderContainer>();
    m_clock = std::make_shared<test::ManualTimerSource>();
}

void LiuyaoPageTest::cleanup() {
    m_window.reset();
    m_container.reset();
    isar_database::forgetOpenDatabasesForTesting();
    m_env.reset();
}

LiuyaoPage* LiuyaoPageTest::open(LiuyaoPageArgs args) {
    LiuyaoInputWidget::Options options;
    options.timers = m_clock;
    options.clock = [] { return kNow; };
    auto* page = new LiuyaoPage(*m_container, std::move(args), options);
    m_window = std::make_unique<test::PageWindow>(page, QSize(900, 1000));
    return page;
}

void LiuyaoPageTest::newReadingStartsWithTheInput() {
    LiuyaoPage* page = open();
    QVERIFY(!page->showsResult());
    QCOMPARE(page->appBar()->title(), u"苍岩六爻"_s);
    QVERIFY(!page->findChild<QWidget*>(u"liuyaoDeleteButton"_s));
    LiuyaoInputWidget* input = page->input();
    QVERIFY(input);
    QCOMPARE(input->momentSelector()->selected(), 0);
    QCOMPARE(input->qiGuaType(), QiGuaType::manual);
    QCOMPARE(input->selectedDate(), kNow);
    QCOMPARE(input->current().yaos, Lines(6, YaoType::shaoyin));
}

void LiuyaoPageTest::backFromThePanelKeepsTheReading() {
    LiuyaoPage* page = open();
    QTest::keyClicks(page->input()->countField(), u"301"_s);
    page->input()->startButton()->click();
    QVERIFY(page->showsResult());
    m_clock->advance(300);  // the cross-fade
    LiuyaoPanel* panel = page->panel();
    QVERIFY(panel && !page->input());
    // 301: 初爻 laoyang, 二爻 laoyin, 三爻 shaoyang.
    QCOMPARE(panel->chart()->linesBottomToTop[0].type, YaoType::laoyang);
    QVERIFY(panel->dateLine()->text().startsWith(u"2024-05-01 14:30"_s));
    panel->backButton()->click();
    m_clock->advance(300);
    LiuyaoInputWidget* input = page->input();
    QVERIFY(input && !page->panel());
    QCOMPARE(input->current().yaos, (Lines{YaoType::shaoyin, YaoType::shaoyin, YaoType::shaoyin, YaoType::shaoyang,
                                           YaoType::laoyin, YaoType::laoyang}));
    QCOMPARE(input->selectedDate(), kNow);
    // The way of casting and the typed counts start anew.
    QCOMPARE(input->qiGuaType(), QiGuaType::manual);
    QCOMPARE(input->countField()->text(), QString());
}

void LiuyaoPageTest::ganZhiReadingRoundTrip() {
    LiuyaoPage* page = open();
    click(page->input()->momentSelector()->segment(1));
    typeText(page->input()->monthField()->lineEdit(), u"丙寅"_s);
    typeText(page->input()->dayField()->lineEdit(), u"甲子"_s);
    page->input()->startButton()->click();
    LiuyaoPanel* panel = page->panel();
    QCOMPARE(panel->dateLine()->text(), u"丙寅月甲子日"_s);
    panel->backButton()->click();
    LiuyaoInputWidget* input = page->input();
    QCOMPARE(input->momentSelector()->selected(), 1);
    QCOMPARE(input->monthField()->text(), u"丙寅"_s);
    QCOMPARE(input->dayField()->text(), u"甲子"_s);
}

void LiuyaoPageTest::unsavedChartShowsItsPanel() {
    Liuyao record;
    record.question = u"问"_s;
    record.zhuaGua = u"乾"_s;
    record.yaoList = Lines(6, YaoType::shaoyang);
    record.ganZhiDate = u"丙寅-甲子"_s;
    record.createdAt = kNow;
    LiuyaoPageArgs args;
    args.liuyao = record;
    args.draft = true;
    LiuyaoPage* page = open(args);
    QVERIFY(page->showsResult());
    QCOMPARE(page->appBar()->title(), u"苍岩六爻"_s);
    QVERIFY(!page->findChild<QWidget*>(u"liuyaoDeleteButton"_s));
    LiuyaoPanel* panel = page->panel();
    QVERIFY(!panel->backButton());
    QCOMPARE(panel->dateLine()->text(), u"丙寅月甲子日"_s);
    QCOMPARE(panel->chart()->month, u"丙寅"_s);
    QCOMPARE(panel->chart()->day, u"甲子"_s);
}

QTEST_MAIN(LiuyaoPageTest)
#include "liuyao_page_test.moc"
