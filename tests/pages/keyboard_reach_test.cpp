// Every page as the keyboard walks it: Tab goes round the page's controls in
// their reading order, each stop is in sight and shows that it has the focus
// at 3:1 or more against what it showed without it, and Shift+Tab goes the
// same way back, in both colour modes. The focus rings of the small round
// and switch-shaped controls stand out from what lies around and inside them.
#include <QAbstractScrollArea>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"

#include "components/app_bar.h"
#include "components/bazi_input_widget.h"
#include "components/bazi_luck_card.h"
#include "components/bazi_panel.h"
#include "components/case_list_scaffold.h"
#include "components/case_tag_controller.h"
#include "components/clearable_text_field.h"
#include "components/icon_button.h"
#include "components/liuyao_input_widget.h"
#include "components/liuyao_list_item.h"
#include "components/liuyao_panel.h"
#include "components/scroll_behavior.h"
#include "components/switch_button.h"
#include "components/theme.h"
#include "model/bazi_collection.h"
#include "model/liuyao_collection.h"
#include "pages/bazi_list_page.h"
#include "pages/bazi_page.h"
#include "pages/book_library_page.h"
#include "pages/liuyao_list_page.h"
#include "pages/liuyao_page.h"
#include "pages/mine_page.h"
#include "pages/page_test_support.h"
#include "pages/settings_page.h"
#include "pages/sign_in_page.h"
#include "pages/sign_up_page.h"
#include "providers/bazi_create_provider.h"
#include "providers/isar_provider.h"
#include "service/diagnostics/diagnostic_database.h"
#include "service/isar_database.h"
#include "service/local_book_library.h"
#include "support/future_wait.h"
#include "support/local_time.h"
#include "support/manual_timer_source.h"
#include "support/test_env.h"
#include "support/test_pdfs.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

const QDateTime kReachNow(QDate(2025, 6, 1), QTime(10, 0), Qt::LocalTime);

// What a stop is called in the expected orders: its name, or for an edit
// without one the name of the field it belongs to.
QString stopName(const QWidget* stop) {
    if (!stop->objectName().isEmpty()) return stop->objectName();
    return stop->parentWidget() ? stop->parentWidget()->objectName() : QString();
}

Liuyao liuyaoSample() {
    Liuyao record;
    record.question = u"问工作"_s;
    record.zhuaGua = u"乾"_s;
    record.yaoList = QList<YaoType>(6, YaoType::shaoyang);
    record.date = QDateTime(QDate(2024, 4, 1), QTime(9, 0));
    record.createdAt = record.date->addDays(1);
    record.tags = QStringList{u"事业"_s};
    return record;
}

Bazi baziSample() {
    Bazi b = Bazi::create(test::localTime(2024, 1, 2, 3, 4));
    b.name = u"张三"_s;
    b.gender = 1;
    b.date = test::localTime(1990, 5, 1, 14, 30);
    b.tags = QStringList{u"事业"_s};
    b.siZhu = u"庚午 庚辰 丙寅 乙未"_s;
    return b;
}

}  // namespace

class KeyboardReachTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void tabWentThroughBlankOrFaintStops_data();
    void tabWentThroughBlankOrFaintStops();
    void focusRingOfSmallControlsWasAFaintDisc_data();
    void focusRingOfSmallControlsWasAFaintDisc();

private:
    // Opens `page` and answers the control Tab starts from.
    QWidget* open(const QString& page);

    std::unique_ptr<test::TempAppEnv> m_env;
    std::shared_ptr<test::ManualTimerSource> m_clock;
    std::unique_ptr<ProviderContainer> m_container;
    std::unique_ptr<LocalBookLibrary> m_library;
    std::unique_ptr<test::PageWindow> m_window;
    test::FakeDialogs m_dialogs;
    QRandomGenerator m_random{20250601};
};

void KeyboardReachTest::initTestCase() {
    Theme::apply(Theme::light());
    // As the program runs: a control Tab reaches is scrolled into sight.
    MyCustomScrollBehavior::install(*qApp);
}

void KeyboardReachTest::init() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env = std::make_unique<test::TempAppEnv>();
    m_clock = std::make_shared<test::ManualTimerSource>();
    m_container = std::make_unique<ProviderContainer>(QList<ProviderOverride>{
        baziCreateProvider.overrideWith([] { return std::make_unique<BaziCreate>([] { return kReachNow; }); })});
}

void KeyboardReachTest::cleanup() {
    m_window.reset();
    m_library.reset();
    m_container.reset();
    isar_database::forgetOpenDatabasesForTesting();
    m_env.reset();
    Theme::apply(Theme::light());
}

QWidget* KeyboardReachTest::open(const QString& page) {
    const std::shared_ptr<ObjectDatabase> db = isarClient();
    BaziPageOptions baziOptions;
    baziOptions.timers = m_clock;
    baziOptions.random = &m_random;
    baziOptions.clock = [] { return kReachNow; };
    LiuyaoInputWidget::Options liuyaoOptions;
    liuyaoOptions.timers = m_clock;
    liuyaoOptions.clock = [] { return kReachNow; };
    // Narrow, the luck tabs run past the window's edge.
    const QSize size(page.endsWith(u"narrow"_s) ? 480 : 900, 1000);

    if (page == u"liuyao list"_s || page == u"bazi list"_s) {
        for (int day : {1, 2}) {
            Liuyao l = liuyaoSample();
            l.date = l.date->addDays(day);
            Bazi b = baziSample();
            b.date = b.date->addDays(day);
            DiagnosticTransactions::diagnosticWriteTxn(db, [&] {
                liuyaos(*db).put(l);
                bazis(*db).put(b);
            });
        }
        CaseListScaffold* scaffold = nullptr;
        if (page == u"liuyao list"_s) {
            auto* list = new LiuyaoListPage(*m_container, liuyaoOptions);
            scaffold = list->scaffold();
            m_window = std::make_unique<test::PageWindow>(list, size);
        } else {
            auto* list = new BaziListPage(*m_container, baziOptions);
            scaffold = list->scaffold();
            m_window = std::make_unique<test::PageWindow>(list, size);
        }
        if (!QTest::qWaitFor([&] { return scaffold->builtCount() == 2; })) return nullptr;
        return scaffold->searchField()->lineEdit();
    }
    if (page == u"书库"_s) {
        m_library = std::make_unique<LocalBookLibrary>();
        QTemporaryDir files;
        if (!test::waitFor(m_library->load())) return nullptr;
        const QString pdf = test::pdfs::writeTextPdf(files.filePath(u"one.pdf"_s), {u"宇宙洪荒"_s});
        if (!test::waitFor(m_library->importPdf(u"one.pdf"_s, pdf, u"其它"_s))) return nullptr;
        auto* library = new BookLibraryPage(*m_library, m_dialogs);
        m_window = std::make_unique<test::PageWindow>(library, QSize(720, 900));
        if (!QTest::qWaitFor([&] { return !library->isLoading(); })) return nullptr;
        return library->findChild<QWidget*>(u"librarySearchEdit"_s);
    }
    if (page == u"我的"_s) {
        m_window = std::make_unique<test::PageWindow>(new MinePage(*m_container, m_dialogs), size);
        return m_window->window.findChild<QWidget*>(u"mineSettingsButton"_s);
    }
    if (page == u"设置"_s) {
        m_window = std::make_unique<test::PageWindow>(new SettingsPage(*m_container, m_dialogs), size);
        return m_window->window.findChild<QWidget*>(u"followSystemTile"_s);
    }

    // The account pages and the case pages open over a home page, with ← to
    // go back.
    m_window = std::make_unique<test::PageWindow>(new QLabel(u"home"_s), size);
    if (page == u"登录"_s || page == u"注册"_s) {
        QWidget* account = page == u"登录"_s ? static_cast<QWidget*>(new SignInPage(*m_container))
                                             : static_cast<QWidget*>(new SignUpPage(*m_container));
        m_window->navigator->push(account, u"/account"_s);
        return account->findChild<QWidget*>(u"appBarBackButton"_s);
    }
    if (page.startsWith(u"liuyao"_s)) {
        LiuyaoPageArgs args;
        Liuyao saved = liuyaoSample();
        if (page.startsWith(u"liuyao saved"_s)) {
            DiagnosticTransactions::diagnosticWriteTxn(db, [&] { liuyaos(*db).put(saved); });
            args.caseId = saved.id;
        }
        auto* liuyao = new LiuyaoPage(*m_container, args, liuyaoOptions);
        m_window->navigator->push(liuyao, u"/liuyao"_s);
        if (page == u"liuyao chart"_s) {
            liuyao->form()->input()->startButton()->click();
            m_clock->advance(1000);  // the cross-fade, to its end
        }
        if (page != u"liuyao new"_s && !QTest::qWaitFor([&] { return liuyao->form() && liuyao->form()->panel(); }))
            return nullptr;
        if (page == u"liuyao saved, lines changed elsewhere"_s) {
            // The chart is drawn again for the new lines.
            saved.yaoList = QList<YaoType>(6, YaoType::shaoyin);
            saved.zhuaGua = u"坤"_s;
            DiagnosticTransactions::diagnosticWriteTxn(db, [&] { liuyaos(*db).put(saved); });
            LiuyaoPanel* panel = liuyao->form()->panel();
            if (!QTest::qWaitFor([&] { return panel->chart() && panel->chart()->main->name == u"坤"_s; }, 10000))
                return nullptr;
        }
        return liuyao->appBar()->backButton();
    }
    BaziPageArgs args;
    if (page.startsWith(u"bazi saved"_s)) {
        Bazi saved = baziSample();
        DiagnosticTransactions::diagnosticWriteTxn(db, [&] { bazis(*db).put(saved); });
        args.caseId = saved.id;
    }
    auto* bazi = new BaziPage(*m_container, args, baziOptions);
    m_window->navigator->push(bazi, u"/bazi"_s);
    if (page.startsWith(u"bazi saved"_s)) {
        if (!QTest::qWaitFor([&] { return bazi->form() && bazi->form()->panel(); })) return nullptr;
        // A period's years, laid out when its tab is first shown.
        bazi->form()->panel()->luckCard()->setCurrentTab(3);
    }
    return bazi->appBar()->backButton();
}

void KeyboardReachTest::tabWentThroughBlankOrFaintStops_data() {
    QTest::addColumn<QString>("page");
    // The stops Tab reaches from the first one on, in order; on the long
    // chart pages, landmarks among them.
    QTest::addColumn<QStringList>("order");
    const QStringList liuyaoList{u"clearableTextFieldEdit"_s, u"caseListFilterButton"_s, u"caseListAddButton"_s,
                                 u"liuyaoListItem"_s, u"caseAiButton"_s, u"liuyaoListItem"_s, u"caseAiButton"_s};
    QStringList baziList = liuyaoList;
    baziList.replaceInStrings(u"liuyaoListItem"_s, u"baziListItem"_s);
    const QStringList library{u"librarySearchEdit"_s, u"importButton"_s,   u"categoryChip"_s,
                              u"categoryChip"_s,      u"categoryChip"_s,   u"categoryChip"_s,
                              u"addCategoryChip"_s,   u"bookRow"_s,        u"bookMenuButton"_s,
                              u"manageCategoriesButton"_s};
    const QStringList liuyaoNew{u"appBarBackButton"_s, u"segment-0"_s,  u"segment-1"_s,  u"dateButton"_s,
                                u"timeButton"_s,       u"segment-0"_s,  u"segment-1"_s,  u"countField"_s,
                                u"startButton"_s};
    const QStringList liuyaoChart{u"appBarBackButton"_s, u"liuyaoQuestion"_s,    u"liuyao-star-0-0"_s,
                                  u"liuyao-heading-month"_s, u"liuyao-original-1"_s, u"liuyaoSummary"_s,
                                  u"tagInputField"_s,    u"liuyaoBackButton"_s,  u"liuyaoSaveButton"_s,
                                  u"caseAiButton"_s};
    const QStringList liuyaoSaved{u"appBarBackButton"_s, u"liuyaoDeleteButton"_s, u"liuyaoQuestion"_s,
                                  u"liuyao-star-0-0"_s,  u"liuyao-heading-month"_s, u"liuyao-original-1"_s,
                                  u"liuyaoSummary"_s,    u"tagChipClose"_s,      u"tagInputField"_s,
                                  u"liuyaoSaveButton"_s, u"caseAiButton"_s};
    const QStringList baziNew{u"appBarBackButton"_s, u"baziName"_s, u"segment-0"_s, u"segment-1"_s,
                              u"baziSolar"_s,        u"baziDate"_s, u"baziDice"_s,  u"baziStart"_s};
    const QStringList baziSaved{u"appBarBackButton"_s, u"bazi-gods-0"_s,    u"baziMingGong"_s,
                                u"baziStar-17"_s,      u"baziLuckTab-0"_s,  u"baziLuckTab-11"_s,
                                u"baziYear-0-0"_s,     u"baziYear-9-3"_s,   u"baziSummary"_s,
                                u"tagChipClose"_s,     u"tagInputField"_s,  u"baziSaveButton"_s,
                                u"caseAiButton"_s};
    const QStringList mine{u"mineSettingsButton"_s, u"accountTile"_s, u"backupTile"_s,  u"importTile"_s,
                           u"wechatTile"_s,         u"websiteTile"_s, u"privacyTile"_s, u"updateTile"_s};
    const QStringList settings{u"followSystemTile"_s, u"lightModeTile"_s, u"darkModeTile"_s, u"aiSettingsTile"_s,
                               u"diagnosticExportTile"_s};
    const QStringList signIn{u"appBarBackButton"_s,         u"loginNameField"_s, u"passwordFormFieldEdit"_s,
                             u"passwordVisibilityButton"_s, u"goSignUpButton"_s, u"forgotPasswordButton"_s,
                             u"policyButton"_s,             u"signInButton"_s};
    const QStringList signUp{u"appBarBackButton"_s,      u"usernameField"_s,          u"emailField"_s,
                             u"passwordFormFieldEdit"_s, u"passwordVisibilityButton"_s, u"policyButton"_s,
                             u"signUpButton"_s};
    const QList<std::pair<QString, QStringList>> pages{
        {u"liuyao list"_s, liuyaoList},   {u"bazi list"_s, baziList},
        {u"书库"_s, library},             {u"liuyao new"_s, liuyaoNew},
        {u"liuyao chart"_s, liuyaoChart}, {u"liuyao saved"_s, liuyaoSaved},
        {u"liuyao saved, lines changed elsewhere"_s, liuyaoSaved},
        {u"bazi new"_s, baziNew},         {u"bazi saved"_s, baziSaved},
        {u"bazi saved, narrow"_s, baziSaved},
        {u"我的"_s, mine},                {u"设置"_s, settings},
        {u"登录"_s, signIn},              {u"注册"_s, signUp},
    };
    for (const auto& [page, order] : pages) {
        for (const bool dark : {false, true})
            QTest::newRow(qPrintable(page + (dark ? u", dark"_s : u", light"_s))) << page << order;
    }
}

// From the first stop round to it again with Tab: each stop is a control in
// sight whose look changes with the focus by at least a 1 px ring's worth of
// pixels at 3:1 (a scroll area that drew nothing, a tab whose own style hid
// the theme's ring and a state layer of 1.2:1 all failed; so did the scroll
// area of the account pages, the first stop after ←), in the order
// given; then Shift+Tab walks the same stops back, each brought into sight.
void KeyboardReachTest::tabWentThroughBlankOrFaintStops() {
    QFETCH(QString, page);
    QFETCH(QStringList, order);
    Theme::apply(QByteArray(QTest::currentDataTag()).endsWith("dark") ? Theme::dark() : Theme::light());
    QWidget* first = open(page);
    QVERIFY(first);
    QWidget* top = &m_window->window;
    QVERIFY(QTest::qWaitForWindowActive(top));
    QApplication::processEvents();

    // Reached without the keyboard first, so its ring shows only when Tab
    // comes back round to it.
    first->setFocus(Qt::OtherFocusReason);
    QList<QWidget*> stops;
    QStringList walked;
    for (int i = 0; i < 400; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* stop = QApplication::focusWidget();
        QVERIFY(stop);
        const QString name = stopName(stop);
        walked.append(name);
        const QString path = walked.mid(std::max<qsizetype>(0, walked.size() - 4)).join(u" → "_s);
        QVERIFY2(test::inSight(stop), qPrintable(path + u": out of sight"_s));
        const int shown = test::focusIndicatorPixels(stop);
        QVERIFY2(shown >= stop->width() + stop->height(),
                 qPrintable(u"%1: %2 px show the focus"_s.arg(path).arg(shown)));
        stops.append(stop);
        if (stop == first) break;
    }
    QCOMPARE(stops.last(), first);
    stops.prepend(stops.takeLast());
    walked.prepend(walked.takeLast());
    QStringList landmarks;
    for (const QString& name : std::as_const(walked))
        if (order.contains(name)) landmarks.append(name);
    QCOMPARE(landmarks, order);

    // Back the same way from the top of the page, which follows the focus:
    // from ← to the last control at its foot, from the years into the last
    // of the tabs scrolled aside.
    for (QAbstractScrollArea* area : top->findChildren<QAbstractScrollArea*>()) {
        for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()}) bar->setValue(bar->minimum());
    }
    for (qsizetype i = stops.size() - 1; i >= 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QWidget* stop = QApplication::focusWidget();
        QCOMPARE(stopName(stop), stopName(stops[i]));
        QVERIFY2(test::inSight(stop), qPrintable(stopName(stop) + u" out of sight after Shift+Tab"_s));
    }
}

void KeyboardReachTest::focusRingOfSmallControlsWasAFaintDisc_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("control");
    for (const bool dark : {false, true}) {
        const QString mode = dark ? u", dark"_s : u", light"_s;
        QTest::newRow(qPrintable(u"←"_s + mode)) << u"liuyao new"_s << u"appBarBackButton"_s;
        QTest::newRow(qPrintable(u"筛选"_s + mode)) << u"liuyao list"_s << u"caseListFilterButton"_s;
        QTest::newRow(qPrintable(u"tag ×"_s + mode)) << u"liuyao saved"_s << u"tagChipClose"_s;
        QTest::newRow(qPrintable(u"真太阳时"_s + mode)) << u"bazi new"_s << u"baziSolar"_s;
    }
}

// Reached with Tab, the control carries a ring in the primary colour at its
// edge that reads at 3:1 or more against the pixels just outside it and just
// inside it (a disc of 8 % on-surface read 1.1–1.2:1 against the page).
void KeyboardReachTest::focusRingOfSmallControlsWasAFaintDisc() {
    QFETCH(QString, page);
    QFETCH(QString, control);
    const bool dark = QByteArray(QTest::currentDataTag()).endsWith("dark");
    Theme::apply(dark ? Theme::dark() : Theme::light());
    QVERIFY(open(page));
    QWidget* top = &m_window->window;
    QVERIFY(QTest::qWaitForWindowActive(top));
    QWidget* target = top->findChild<QWidget*>(control);
    QVERIFY(target && target->isVisible());
    QWidget* before = target->previousInFocusChain();
    while (!(before->focusPolicy() & Qt::TabFocus) || !before->isVisible() || before->focusProxy())
        before = before->previousInFocusChain();
    before->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(before, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), target);

    QTemporaryDir dir;
    const QRect area(target->mapTo(top, QPoint(-8, -8)), target->size() + QSize(16, 16));
    QVERIFY(top->grab(area).save(test::screenshotPath(
        dir, u"focus-ring-%1-%2.png"_s.arg(control, dark ? u"dark"_s : u"light"_s))));
    const test::RingPixels px = test::ringPixels(target, Qt::LeftEdge);
    const QString seen = u"outside %1, ring %2, inside %3"_s.arg(px.outside.name(), px.ring.name(), px.inside.name());
    QVERIFY2(test::contrastRatio(px.ring, Theme::current().colors().primary) < 1.02, qPrintable(seen));
    QVERIFY2(test::contrastRatio(px.ring, px.outside) >= 3, qPrintable(seen));
    QVERIFY2(test::contrastRatio(px.ring, px.inside) >= 3, qPrintable(seen));
}

QIWU_TEST_MAIN(KeyboardReachTest)
#include "keyboard_reach_test.moc"
