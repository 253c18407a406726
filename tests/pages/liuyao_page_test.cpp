// The liuyao page: a new reading goes from the casting input to the panel and
// back with everything kept; an unsaved chart shows its panel at once; a
// saved case opens on its panel, follows changes made elsewhere, saves its
// edits and is deleted after the question, on its own or in a case browser.
// Every Tab stop shows itself, and the filled buttons' rings stand out.
// Going back asks only when something typed would be lost, and the
// question holds the keyboard. A cast the assistant saved from the chat is
// that case for the page too.
#include "pages/liuyao_page.h"

#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include "support/test_registry.h"

#include "components/alert_dialog.h"
#include "components/app_bar.h"
#include "components/case_ai_button.h"
#include "components/case_tag_controller.h"
#include "components/global_ai_entry.h"
#include "components/icon_button.h"
#include "components/liuyao_panel.h"
#include "components/outlined_text_area.h"
#include "components/outlined_text_field.h"
#include "components/saved_case_detail.h"
#include "components/segmented_button.h"
#include "components/theme.h"
#include "model/liuyao_collection.h"
#include "pages/ai_chat_page.h"
#include "pages/case_browser_page.h"
#include "pages/page_test_support.h"
#include "providers/agent_case_store_provider.h"
#include "providers/agent_provider.h"
#include "providers/ai_chat_controller.h"
#include "providers/ai_provider.h"
#include "providers/isar_provider.h"
#include "providers/provider_container.h"
#include "service/ai_image_store.h"
#include "service/ai_key_store.h"
#include "service/ai_repository.h"
#include "service/diagnostics/diagnostic_database.h"
#include "service/isar_database.h"
#include "service/secure_store.h"
#include "support/future_wait.h"
#include "support/manual_timer_source.h"
#include "support/scripted_model.h"
#include "support/test_env.h"
#include "utils/app_paths.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;
using test::click;
using test::typeText;

namespace {

using Lines = QList<YaoType>;
const QDateTime kLiuyaoPageNow(QDate(2024, 5, 1), QTime(14, 30), Qt::LocalTime);

// The characters a text editor gives back changed: a CR, a CRLF, a no-break
// space, the line and the paragraph separator.
const QList<std::pair<const char*, QString>> kChangedByTheEditor{
    {"CR", u"\r"_s},
    {"CRLF", u"\r\n"_s},
    {"NBSP", QString(QChar(0x00A0))},
    {"U+2028", QString(QChar(0x2028))},
    {"U+2029", QString(QChar(0x2029))},
};

Liuyao savedCase(const QString& question, std::optional<QString> ganZhiDate = u"丙寅-甲子"_s) {
    Liuyao record;
    record.question = question;
    record.zhuaGua = u"乾"_s;
    record.yaoList = Lines(6, YaoType::shaoyang);
    record.ganZhiDate = ganZhiDate;
    if (!ganZhiDate) record.date = kLiuyaoPageNow;
    record.summary = u"旧断语"_s;
    record.createdAt = kLiuyaoPageNow;
    return record;
}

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
    void savedCaseOpensOnItsPanel();
    void deleteAsksFirst();
    void browserDeletesTheCaseOnScreen();
    void changeMadeElsewhereIsFoldedIn();
    void editedSavedCaseIsSaved();
    void tabStopAfterBackShowedNothing();
    void focusRingOfSaveAndAskAiWasFaint();
    void tagLeftInTheFieldWasDroppedAtSave_data();
    void tagLeftInTheFieldWasDroppedAtSave();
    void goingBackDroppedUnsavedWork_data();
    void goingBackDroppedUnsavedWork();
    void goingBackFromABrowserShowsThePageThatAsks();
    void untouchedTextWasTakenForAnEdit_data();
    void untouchedTextWasTakenForAnEdit();
    void untouchedTextWasRewrittenAtSave_data();
    void untouchedTextWasRewrittenAtSave();
    void backFromThePanelDroppedWhatWasTyped_data();
    void backFromThePanelDroppedWhatWasTyped();
    void leaveQuestionDidNotHoldTheKeyboard();
    void deleteQuestionDidNotHoldTheKeyboard();
    void browserClosedOverAnotherPagesWork_data();
    void browserClosedOverAnotherPagesWork();
    void castTheAssistantSavedWasSavedAgain_data();
    void castTheAssistantSavedWasSavedAgain();

private:
    LiuyaoPage* open(LiuyaoPageArgs args = {});
    qint64 put(Liuyao record);
    LiuyaoPanel* panelOf(LiuyaoPage* page);
    // A case browser over the stored cases `ids`, on the last one.
    LiuyaoCaseBrowser* openBrowser(const QList<qint64>& ids);
    // The question asked before an unsaved page goes, once it is on top.
    AlertDialog* leaveQuestion() const;

    std::unique_ptr<test::TempAppEnv> m_env;
    std::unique_ptr<ProviderContainer> m_container;
    std::shared_ptr<test::ManualTimerSource> m_clock;
    std::unique_ptr<test::PageWindow> m_window;
    std::shared_ptr<ObjectDatabase> m_db;
};

void LiuyaoPageTest::init() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env = std::make_unique<test::TempAppEnv>();
    m_container = std::make_unique<ProviderContainer>();
    m_clock = std::make_shared<test::ManualTimerSource>();
    m_db = isarClient();
    // Pages open over a home page, so that closing them can be seen.
    m_window = std::make_unique<test::PageWindow>(new QLabel(u"home"_s), QSize(900, 1000));
}

void LiuyaoPageTest::cleanup() {
    m_window.reset();
    m_container.reset();
    m_db.reset();
    isar_database::forgetOpenDatabasesForTesting();
    m_env.reset();
}

LiuyaoPage* LiuyaoPageTest::open(LiuyaoPageArgs args) {
    LiuyaoInputWidget::Options options;
    options.timers = m_clock;
    options.clock = [] { return kLiuyaoPageNow; };
    auto* page = new LiuyaoPage(*m_container, std::move(args), options);
    m_window->navigator->push(page, u"/liuyao"_s);
    return page;
}

qint64 LiuyaoPageTest::put(Liuyao record) {
    DiagnosticTransactions::diagnosticWriteTxn(m_db, [&] { liuyaos(*m_db).put(record); });
    return record.id;
}

LiuyaoPanel* LiuyaoPageTest::panelOf(LiuyaoPage* page) {
    if (!QTest::qWaitFor([&] { return page->form() && page->form()->panel(); }, 10000)) return nullptr;
    return page->form()->panel();
}

LiuyaoCaseBrowser* LiuyaoPageTest::openBrowser(const QList<qint64>& ids) {
    QList<Liuyao> records;
    for (qint64 id : ids) records.append(*liuyaos(*m_db).get(id));
    CasePagerOptions pager;
    pager.timers = m_clock;
    pager.reduceMotion = [] { return false; };
    ProviderContainer& container = *m_container;
    auto* browser = new LiuyaoCaseBrowser(
        records, int(ids.size()) - 1,
        [&container](qint64 id, std::shared_ptr<CasePageActions> actions) -> QWidget* {
            LiuyaoPageArgs args;
            args.caseId = id;
            args.embedded = true;
            args.actions = std::move(actions);
            return new LiuyaoPage(container, args);
        },
        pager);
    m_window->navigator->push(browser, u"/liuyao-cases"_s);
    return browser;
}

AlertDialog* LiuyaoPageTest::leaveQuestion() const {
    Route* top = m_window->top();
    return top && top->isPopup() && top->widget()->objectName() == u"unsavedCaseDialog"_s
               ? qobject_cast<AlertDialog*>(top->widget())
               : nullptr;
}

void LiuyaoPageTest::newReadingStartsWithTheInput() {
    LiuyaoPage* page = open();
    LiuyaoForm* form = page->form();
    QVERIFY(!form->showsResult());
    QCOMPARE(page->appBar()->title(), u"苍岩六爻"_s);
    QVERIFY(!page->deleteButton());
    LiuyaoInputWidget* input = form->input();
    QCOMPARE(input->momentSelector()->selected(), 0);
    QCOMPARE(input->qiGuaType(), QiGuaType::manual);
    QCOMPARE(input->selectedDate(), kLiuyaoPageNow);
    QCOMPARE(input->current().yaos, Lines(6, YaoType::shaoyin));
}

void LiuyaoPageTest::backFromThePanelKeepsTheReading() {
    LiuyaoForm* form = open()->form();
    QTest::keyClicks(form->input()->countField(), u"301"_s);
    form->input()->startButton()->click();
    QVERIFY(form->showsResult());
    m_clock->advance(300);  // the cross-fade
    LiuyaoPanel* panel = form->panel();
    QVERIFY(panel && !form->input());
    // 301: 初爻 laoyang, 二爻 laoyin, 三爻 shaoyang.
    QCOMPARE(panel->chart()->linesBottomToTop[0].type, YaoType::laoyang);
    QVERIFY(panel->dateLine()->text().startsWith(u"2024-05-01 14:30"_s));
    panel->backButton()->click();
    m_clock->advance(300);
    LiuyaoInputWidget* input = form->input();
    QVERIFY(input && !form->panel());
    QCOMPARE(input->current().yaos, (Lines{YaoType::shaoyin, YaoType::shaoyin, YaoType::shaoyin, YaoType::shaoyang,
                                           YaoType::laoyin, YaoType::laoyang}));
    QCOMPARE(input->selectedDate(), kLiuyaoPageNow);
    // The way of casting and the typed counts start anew.
    QCOMPARE(input->qiGuaType(), QiGuaType::manual);
    QCOMPARE(input->countField()->text(), QString());
}

void LiuyaoPageTest::ganZhiReadingRoundTrip() {
    LiuyaoForm* form = open()->form();
    click(form->input()->momentSelector()->segment(1));
    typeText(form->input()->monthField()->lineEdit(), u"丙寅"_s);
    typeText(form->input()->dayField()->lineEdit(), u"甲子"_s);
    form->input()->startButton()->click();
    QCOMPARE(form->panel()->dateLine()->text(), u"丙寅月甲子日"_s);
    form->panel()->backButton()->click();
    LiuyaoInputWidget* input = form->input();
    QCOMPARE(input->momentSelector()->selected(), 1);
    QCOMPARE(input->monthField()->text(), u"丙寅"_s);
    QCOMPARE(input->dayField()->text(), u"甲子"_s);
}

void LiuyaoPageTest::unsavedChartShowsItsPanel() {
    LiuyaoPageArgs args;
    args.liuyao = savedCase(u"问"_s);
    args.draft = true;
    LiuyaoPage* page = open(args);
    QCOMPARE(page->appBar()->title(), u"苍岩六爻"_s);
    QVERIFY(!page->deleteButton());
    QVERIFY(!page->detail());
    LiuyaoPanel* panel = page->form()->panel();
    QVERIFY(!panel->backButton());
    QCOMPARE(panel->dateLine()->text(), u"丙寅月甲子日"_s);
}

void LiuyaoPageTest::savedCaseOpensOnItsPanel() {
    LiuyaoPageArgs args;
    args.caseId = put(savedCase(u"问出行"_s));
    LiuyaoPage* page = open(args);
    QVERIFY(page->detail());
    QVERIFY(page->deleteButton());
    LiuyaoPanel* panel = panelOf(page);
    QVERIFY(panel);
    QVERIFY(!panel->backButton());
    QCOMPARE(panel->questionField()->text(), u"问出行"_s);
    QCOMPARE(panel->chart()->month, u"丙寅"_s);
    QCOMPARE(panel->chart()->day, u"甲子"_s);
    QCOMPARE(panel->dateLine()->text(), u"丙寅月甲子日"_s);
}

void LiuyaoPageTest::deleteAsksFirst() {
    LiuyaoPageArgs args;
    args.caseId = put(savedCase(u"问出行"_s));
    LiuyaoPage* page = open(args);
    QVERIFY(panelOf(page));
    Route* pageRoute = m_window->top();
    page->deleteButton()->click();
    QTRY_VERIFY(m_window->top()->isPopup());
    QCOMPARE(m_window->top()->widget()->findChild<QLabel*>(u"alertDialogTitle"_s)->text(), u"提醒"_s);
    QCOMPARE(m_window->top()->widget()->findChild<QLabel*>(u"alertDialogMessage"_s)->text(), u"确定要删除吗？"_s);
    m_window->navigator->pop(false);  // 取消
    QTRY_VERIFY(!page->form()->isDeleting());
    QCOMPARE(liuyaos(*m_db).count(), 1);
    QCOMPARE(m_window->top(), pageRoute);

    QSignalSpy closed(pageRoute, &Route::finished);
    page->deleteButton()->click();
    QTRY_VERIFY(m_window->top()->isPopup());
    m_window->navigator->pop(true);  // 确定
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 10000);
    QCOMPARE(liuyaos(*m_db).count(), 0);
}

void LiuyaoPageTest::browserDeletesTheCaseOnScreen() {
    const qint64 first = put(savedCase(u"问一"_s));
    const qint64 second = put(savedCase(u"问二"_s));
    LiuyaoCaseBrowser* browser = openBrowser({first, second});
    Route* route = m_window->top();
    auto* page = qobject_cast<LiuyaoPage*>(browser->pager()->page(1));
    QVERIFY(page);
    QVERIFY(!page->appBar());  // the browser's bar stands in its place
    QVERIFY(panelOf(page));
    QCOMPARE(page->form()->panel()->questionField()->text(), u"问二"_s);

    QSignalSpy closed(route, &Route::finished);
    click(browser->findChild<IconButton*>(u"caseBrowserDelete"_s));
    QTRY_VERIFY(m_window->top()->isPopup());
    m_window->navigator->pop(true);
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 10000);
    QVERIFY(liuyaos(*m_db).get(first));
    QVERIFY(!liuyaos(*m_db).get(second));
}

// Another device changes the question and the lines; the notes typed here
// stay, and the table shows the new hexagram.
void LiuyaoPageTest::changeMadeElsewhereIsFoldedIn() {
    Liuyao stored = savedCase(u"问出行"_s);
    const qint64 id = put(stored);
    LiuyaoPageArgs args;
    args.caseId = id;
    LiuyaoPage* page = open(args);
    LiuyaoPanel* panel = panelOf(page);
    QVERIFY(panel);
    panel->summaryField()->setText(u"我的断语"_s);

    Liuyao changed = *liuyaos(*m_db).get(id);
    changed.question = u"问出行（改）"_s;
    changed.yaoList = Lines(6, YaoType::shaoyin);
    changed.zhuaGua = u"坤"_s;
    put(changed);
    QTRY_COMPARE_WITH_TIMEOUT(panel->questionField()->text(), u"问出行（改）"_s, 10000);
    QTRY_COMPARE(panel->chart()->main->name, u"坤"_s);
    QCOMPARE(panel->summaryField()->text(), u"我的断语"_s);
}

void LiuyaoPageTest::editedSavedCaseIsSaved() {
    const qint64 id = put(savedCase(u"问出行"_s, std::nullopt));
    LiuyaoPageArgs args;
    args.caseId = id;
    LiuyaoPage* page = open(args);
    LiuyaoPanel* panel = panelOf(page);
    QVERIFY(panel);
    Route* route = m_window->top();
    QSignalSpy closed(route, &Route::finished);
    panel->questionField()->setText(u"问出行何时归"_s);
    panel->saveButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 10000);
    const Liuyao saved = *liuyaos(*m_db).get(id);
    QCOMPARE(saved.question, u"问出行何时归"_s);
    QCOMPARE(saved.date, std::optional<QDateTime>(kLiuyaoPageNow));
    QCOMPARE(saved.summary, std::optional<QString>(u"旧断语"_s));
    QCOMPARE(liuyaos(*m_db).count(), 1);
}

// Tab from ← round the new-case form and back: every stop shows that it
// has the focus (the page's scroll area was a stop that showed nothing).
void LiuyaoPageTest::tabStopAfterBackShowedNothing() {
    LiuyaoPage* page = open();
    QWidget* top = &m_window->window;
    QVERIFY(QTest::qWaitForWindowActive(top));
    QWidget* back = page->appBar()->backButton();
    back->setFocus(Qt::TabFocusReason);
    QStringList walked;
    for (int i = 0; i < 30; ++i) {
        const QImage before = top->grab().toImage();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* stop = QApplication::focusWidget();
        if (stop == back) break;
        walked.append(stop->objectName());
        // A field's outline is drawn by the field around its line edit.
        QWidget* shown = stop->parentWidget() && stop->parentWidget()->focusProxy() == stop ? stop->parentWidget() : stop;
        const QRect area(shown->mapTo(top, QPoint(0, 0)), shown->size());
        QVERIFY2(top->grab().toImage().copy(area) != before.copy(area),
                 qPrintable(walked.join(u" → "_s) + u" shows nothing"_s));
    }
    QCOMPARE(QApplication::focusWidget(), back);
    QCOMPARE(walked.value(0), u"segment-0"_s);  // 公历, right after ←
}

// "保存" and "问 AI" on the panel of a new reading, reached with Tab: a ring
// in the primary colour at 3:1 or more against the page around it and the
// gap inside it, in both colour modes.
void LiuyaoPageTest::focusRingOfSaveAndAskAiWasFaint() {
    LiuyaoForm* form = open()->form();
    QWidget* top = &m_window->window;
    QVERIFY(QTest::qWaitForWindowActive(top));
    form->input()->startButton()->click();
    m_clock->advance(1000);  // the cross-fade, to its end
    LiuyaoPanel* panel = form->panel();
    QVERIFY(panel);
    auto* askAi = panel->findChild<CaseAiButton*>();
    QVERIFY(askAi);
    QTemporaryDir dir;
    for (const bool dark : {false, true}) {
        Theme::apply(dark ? Theme::dark() : Theme::light());
        for (QPushButton* button : {panel->saveButton(), static_cast<QPushButton*>(askAi)}) {
            panel->backButton()->setFocus(Qt::TabFocusReason);
            for (int i = 0; i < 10 && QApplication::focusWidget() != button; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), button);
            const QRect area(button->mapTo(top, QPoint(-8, -8)), button->size() + QSize(16, 16));
            QVERIFY(top->grab(area).save(test::screenshotPath(
                dir, u"focus-ring-%1-%2.png"_s.arg(button->objectName(), dark ? u"dark"_s : u"light"_s))));
            const test::RingPixels px = test::ringPixels(button, Qt::LeftEdge);
            const QString what = button->text() + (dark ? u" dark"_s : u" light"_s);
            QVERIFY2(test::contrastRatio(px.ring, Theme::current().colors().primary) < 1.02, qPrintable(what));
            QVERIFY2(test::contrastRatio(px.ring, px.outside) >= 3, qPrintable(what));
            QVERIFY2(test::contrastRatio(px.ring, px.inside) >= 3, qPrintable(what));
        }
    }
    Theme::apply(Theme::light());
}

void LiuyaoPageTest::tagLeftInTheFieldWasDroppedAtSave_data() {
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QStringList>("storedTags");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<QStringList>("added");  // the tags the typed text makes
    QStringList fifty;
    for (int i = 0; i < 50; ++i) fifty.append(u"标签"_s + QString::number(i));
    QTest::newRow("new case") << false << QStringList() << u"eef"_s << true << QStringList{u"eef"_s};
    QTest::newRow("saved case") << true << QStringList{u"事业"_s} << u"eef"_s << true << QStringList{u"eef"_s};
    QTest::newRow("new case, a tag of 101")
        << false << QStringList() << QString(101, u'长') << false << QStringList{QString(101, u'长')};
    QTest::newRow("saved case, a 51st tag") << true << fifty << u"eef"_s << false << QStringList{u"eef"_s};
    QTest::newRow("saved case, a Chinese comma and blank")
        << true << QStringList{u"事业"_s} << u"财运，婚姻　健康"_s << true
        << QStringList{u"财运"_s, u"婚姻"_s, u"健康"_s};
}

// Text still in the tag field when "保存" is pressed becomes a tag of the
// saved case, as if ended with Enter; beyond the tag limits the save is
// refused with the limits' sentence and the text stays on screen as a chip.
void LiuyaoPageTest::tagLeftInTheFieldWasDroppedAtSave() {
    QFETCH(bool, saved);
    QFETCH(QStringList, storedTags);
    QFETCH(QString, typed);
    QFETCH(bool, fits);
    QFETCH(QStringList, added);
    LiuyaoPanel* panel = nullptr;
    std::optional<qint64> id;
    if (saved) {
        Liuyao record = savedCase(u"问出行"_s);
        record.tags = storedTags;
        id = put(record);
        LiuyaoPageArgs args;
        args.caseId = *id;
        panel = panelOf(open(args));
    } else {
        LiuyaoForm* form = open()->form();
        form->input()->startButton()->click();
        m_clock->advance(300);
        panel = form->panel();
        panel->questionField()->setText(u"问出行"_s);
    }
    QVERIFY(panel);
    typeText(panel->tagInput()->lineEdit(), typed);
    QSignalSpy closed(m_window->top(), &Route::finished);
    click(panel->saveButton());
    const QStringList expected = storedTags + added;
    if (fits) {
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 10000);
        const QList<Liuyao> cases = liuyaos(*m_db).query().findAll();
        QCOMPARE(cases.size(), 1);
        QCOMPARE(cases[0].tags, std::optional<QStringList>(expected));
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_window->snack(), u"标签需为文本列表，最多 50 项，每项不超过 100 字。"_s, 10000);
    QCOMPARE(closed.size(), 0);
    QCOMPARE(*panel->tags()->tags(), expected);
    QVERIFY(panel->tagInput()->chip(typed));
    QCOMPARE(liuyaos(*m_db).count(), saved ? 1 : 0);
    if (id) QCOMPARE(liuyaos(*m_db).get(*id)->tags, std::optional<QStringList>(storedTags));
}

void LiuyaoPageTest::goingBackDroppedUnsavedWork_data() {
    QTest::addColumn<test::BackRoad>("road");
    QTest::addColumn<QString>("kind");    // "saved", "fresh" (a cast never saved) or "draft" (the assistant's)
    QTest::addColumn<QString>("edit");    // what is typed: "summary", "tag", "question" or nothing
    QTest::addColumn<QString>("choice");  // the answer; empty when no question may come
    QTest::addColumn<bool>("leaves");
    using R = test::BackRoad;
    QTest::newRow("Escape, saved, notes, 取消") << R::escape << u"saved"_s << u"summary"_s << u"取消"_s << false;
    QTest::newRow("Alt+Left, saved, notes, 保存") << R::altLeft << u"saved"_s << u"summary"_s << u"保存"_s << true;
    QTest::newRow("mouse back, saved, notes, 放弃") << R::mouseBack << u"saved"_s << u"summary"_s << u"放弃"_s << true;
    QTest::newRow("←, saved, a tag left typed, 保存") << R::backButton << u"saved"_s << u"tag"_s << u"保存"_s << true;
    QTest::newRow("Escape, fresh, 保存") << R::escape << u"fresh"_s << u"question"_s << u"保存"_s << true;
    QTest::newRow("Alt+Left, fresh, 放弃") << R::altLeft << u"fresh"_s << QString() << u"放弃"_s << true;
    QTest::newRow("mouse back, fresh, 取消") << R::mouseBack << u"fresh"_s << QString() << u"取消"_s << false;
    // No question: the save does not happen, and the page stays with its message.
    QTest::newRow("←, fresh, 保存 fails") << R::backButton << u"fresh"_s << QString() << u"保存"_s << false;
    QTest::newRow("Escape, draft, notes, 取消") << R::escape << u"draft"_s << u"summary"_s << u"取消"_s << false;
    QTest::newRow("Escape, saved, nothing") << R::escape << u"saved"_s << QString() << QString() << true;
    QTest::newRow("Alt+Left, saved, nothing") << R::altLeft << u"saved"_s << QString() << QString() << true;
    QTest::newRow("mouse back, saved, nothing") << R::mouseBack << u"saved"_s << QString() << QString() << true;
    QTest::newRow("←, saved, nothing") << R::backButton << u"saved"_s << QString() << QString() << true;
    QTest::newRow("←, draft, nothing") << R::backButton << u"draft"_s << QString() << QString() << true;
}

// Going back from a reading with unsaved work asks "保存", "放弃" or "取消"
// whichever way the user goes; with nothing unsaved the page goes at once.
void LiuyaoPageTest::goingBackDroppedUnsavedWork() {
    QFETCH(test::BackRoad, road);
    QFETCH(QString, kind);
    QFETCH(QString, edit);
    QFETCH(QString, choice);
    QFETCH(bool, leaves);
    LiuyaoPage* page = nullptr;
    LiuyaoPanel* panel = nullptr;
    std::optional<qint64> id;
    if (kind == u"saved"_s) {
        id = put(savedCase(u"问出行"_s));
        LiuyaoPageArgs args;
        args.caseId = *id;
        page = open(args);
        panel = panelOf(page);
    } else if (kind == u"draft"_s) {
        LiuyaoPageArgs args;
        args.liuyao = savedCase(u"问出行"_s);
        args.draft = true;
        page = open(args);
        panel = page->form()->panel();
    } else {
        page = open();
        page->form()->input()->startButton()->click();
        m_clock->advance(300);
        panel = page->form()->panel();
    }
    QVERIFY(panel);
    Route* route = m_window->top();
    QSignalSpy closed(route, &Route::finished);
    QWidget* at = panel->summaryField()->editor();
    panel->summaryField()->editor()->moveCursor(QTextCursor::End);
    if (edit == u"summary"_s) typeText(at, u"，应期在秋"_s);
    if (edit == u"question"_s) panel->questionField()->setText(u"问出行"_s);
    if (edit == u"tag"_s) {
        at = panel->tagInput()->lineEdit();
        typeText(at, u"应期"_s);
    }
    at->setFocus();
    const QString summary = panel->summaryField()->text();
    if (edit == u"summary"_s) QCOMPARE(summary, u"旧断语，应期在秋"_s);

    test::goBack(road, at, page->appBar()->backButton());
    if (choice.isEmpty()) {
        // Gone at once, without a word.
        QCOMPARE(closed.size(), 1);
        QVERIFY(!leaveQuestion());
        if (id) QCOMPARE(liuyaos(*m_db).get(*id)->summary, std::optional<QString>(u"旧断语"_s));
        return;
    }
    QTRY_VERIFY(leaveQuestion());
    AlertDialog* dialog = leaveQuestion();
    QCOMPARE(dialog->findChild<QLabel*>(u"alertDialogTitle"_s)->text(), u"离开此页？"_s);
    QCOMPARE(dialog->findChild<QLabel*>(u"alertDialogMessage"_s)->text(), u"有内容尚未保存，离开后将会丢失。"_s);
    QVERIFY(test::buttonNamed(dialog, choice));
    click(test::buttonNamed(dialog, choice));
    if (!leaves) {
        QTRY_VERIFY(!leaveQuestion());
        QTRY_VERIFY(!panel->isSaving());
        QCOMPARE(m_window->top(), route);
        QCOMPARE(closed.size(), 0);
        QCOMPARE(panel->summaryField()->text(), summary);
        if (choice == u"保存"_s) QCOMPARE(panel->questionField()->errorText(), u"卦题不能为空"_s);
        QCOMPARE(liuyaos(*m_db).count(), id ? 1 : 0);
        if (id) QCOMPARE(liuyaos(*m_db).get(*id)->summary, std::optional<QString>(u"旧断语"_s));
        // Asked again the next time, and "放弃" lets it go.
        test::goBack(road, at, page->appBar()->backButton());
        QTRY_VERIFY(leaveQuestion());
        click(leaveQuestion()->findChild<QPushButton*>(u"unsavedCaseDiscard"_s));
        QTRY_COMPARE(closed.size(), 1);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 10000);
    const QList<Liuyao> stored = liuyaos(*m_db).query().findAll();
    if (choice == u"放弃"_s) {
        QCOMPARE(stored.size(), id ? 1 : 0);
        if (id) QCOMPARE(stored[0].summary, std::optional<QString>(u"旧断语"_s));
        return;
    }
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored[0].question, u"问出行"_s);
    QCOMPARE(stored[0].summary.value_or(QString()), summary);
    if (edit == u"tag"_s) QCOMPARE(stored[0].tags, std::optional<QStringList>(QStringList{u"应期"_s}));
}

// In a case browser the edited page may be out of sight when the user goes
// back: it comes into sight as it asks, and "保存" saves that case.
void LiuyaoPageTest::goingBackFromABrowserShowsThePageThatAsks() {
    const qint64 first = put(savedCase(u"问一"_s));
    const qint64 second = put(savedCase(u"问二"_s));
    LiuyaoCaseBrowser* browser = openBrowser({first, second});
    Route* route = m_window->top();
    QSignalSpy closed(route, &Route::finished);
    auto* page = qobject_cast<LiuyaoPage*>(browser->pager()->page(1));
    LiuyaoPanel* panel = panelOf(page);
    QVERIFY(panel);
    panel->summaryField()->editor()->moveCursor(QTextCursor::End);
    typeText(panel->summaryField()->editor(), u"，改"_s);
    browser->pager()->jumpToPage(0);
    auto* other = qobject_cast<LiuyaoPage*>(browser->pager()->page(0));
    QVERIFY(panelOf(other));
    test::goBack(test::BackRoad::escape, other->form()->panel()->summaryField()->editor(), nullptr);
    QTRY_VERIFY(leaveQuestion());
    QCOMPARE(browser->pager()->currentIndex(), 1);
    click(leaveQuestion()->findChild<QPushButton*>(u"unsavedCaseSave"_s));
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 10000);
    QCOMPARE(liuyaos(*m_db).get(second)->summary, std::optional<QString>(u"旧断语，改"_s));
    QCOMPARE(liuyaos(*m_db).get(first)->summary, std::optional<QString>(u"旧断语"_s));
}

void LiuyaoPageTest::untouchedTextWasTakenForAnEdit_data() {
    QTest::addColumn<QString>("field");  // "question" or "summary": the text holding the character
    QTest::addColumn<QString>("character");
    QTest::addColumn<bool>("elsewhere");  // the tags change on another device meanwhile
    for (const QString& field : {u"question"_s, u"summary"_s}) {
        for (const auto& [name, character] : kChangedByTheEditor)
            QTest::addRow("%s, %s", qPrintable(field), name) << field << character << false;
    }
    QTest::newRow("summary, CRLF, tags changed elsewhere") << u"summary"_s << u"\r\n"_s << true;
    QTest::newRow("question, U+2028, tags changed elsewhere") << u"question"_s << QString(QChar(0x2028)) << true;
}

// A stored question or notes holding a character the editor gives back
// changed, left untouched: going back asks nothing, also once a change made
// elsewhere has been folded in, and the stored text keeps the character.
void LiuyaoPageTest::untouchedTextWasTakenForAnEdit() {
    QFETCH(QString, field);
    QFETCH(QString, character);
    QFETCH(bool, elsewhere);
    const bool question = field == u"question"_s;
    const QString text = question ? u"问"_s + character + u"出行"_s : u"旧"_s + character + u"断语"_s;
    Liuyao record = savedCase(u"问出行"_s);
    if (question) record.question = text;
    else record.summary = text;
    const qint64 id = put(record);
    LiuyaoPageArgs args;
    args.caseId = id;
    LiuyaoPage* page = open(args);
    LiuyaoPanel* panel = panelOf(page);
    QVERIFY(panel);
    if (elsewhere) {
        Liuyao changed = *liuyaos(*m_db).get(id);
        changed.tags = QStringList{u"应期"_s};
        put(changed);
        QTRY_COMPARE_WITH_TIMEOUT(panel->tags()->tags(), std::optional<QStringList>(QStringList{u"应期"_s}), 10000);
    }
    QSignalSpy closed(m_window->top(), &Route::finished);
    QWidget* at = panel->summaryField()->editor();
    at->setFocus();
    test::goBack(test::BackRoad::escape, at, nullptr);
    QCOMPARE(closed.size(), 1);
    QVERIFY(!leaveQuestion());
    const Liuyao stored = *liuyaos(*m_db).get(id);
    QCOMPARE(question ? stored.question : stored.summary.value_or(QString()), text);
}

void LiuyaoPageTest::untouchedTextWasRewrittenAtSave_data() {
    QTest::addColumn<QString>("edit");  // "tag": another field changes; "summary": the text itself is typed into
    QTest::newRow("a tag typed") << u"tag"_s;
    QTest::newRow("the notes typed into") << u"summary"_s;
}

// A real edit still asks, and "保存" stores the text typed into as the
// editor shows it; a text left untouched keeps every character it had.
void LiuyaoPageTest::untouchedTextWasRewrittenAtSave() {
    QFETCH(QString, edit);
    Liuyao record = savedCase(u"问"_s + QChar(0x00A0) + u"出行"_s);
    record.summary = u"旧\r\n断语"_s + QChar(0x2028) + u"应期"_s;
    const qint64 id = put(record);
    LiuyaoPageArgs args;
    args.caseId = id;
    LiuyaoPanel* panel = panelOf(open(args));
    QVERIFY(panel);
    QSignalSpy closed(m_window->top(), &Route::finished);
    QWidget* at = panel->summaryField()->editor();
    if (edit == u"tag"_s) {
        at = panel->tagInput()->lineEdit();
        typeText(at, u"出行"_s);
    } else {
        panel->summaryField()->editor()->moveCursor(QTextCursor::End);
        typeText(at, u"在秋"_s);
    }
    at->setFocus();
    test::goBack(test::BackRoad::escape, at, nullptr);
    QTRY_VERIFY(leaveQuestion());
    click(leaveQuestion()->findChild<QPushButton*>(u"unsavedCaseSave"_s));
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 10000);
    const Liuyao stored = *liuyaos(*m_db).get(id);
    QCOMPARE(stored.question, record.question);
    if (edit == u"tag"_s) {
        QCOMPARE(stored.summary, record.summary);
        QCOMPARE(stored.tags, std::optional<QStringList>(QStringList{u"出行"_s}));
    } else {
        QCOMPARE(stored.summary, std::optional<QString>(u"旧\n断语\n应期在秋"_s));
    }
}

void LiuyaoPageTest::backFromThePanelDroppedWhatWasTyped_data() {
    QTest::addColumn<bool>("typed");
    QTest::addColumn<QString>("choice");  // the answer on going back from the input; empty when none may come
    QTest::newRow("typed, 取消, cast again") << true << u"取消"_s;
    QTest::newRow("typed, 保存") << true << u"保存"_s;
    QTest::newRow("typed, 放弃") << true << u"放弃"_s;
    QTest::newRow("nothing typed") << false << QString();
}

// "返回" from a fresh cast's panel keeps its question, notes and tags (one
// left typed in the field) for the next cast, as it keeps the lines and the
// moment; the casting input then holds them, so going back from it asks,
// and "保存" there casts the reading and saves it.
void LiuyaoPageTest::backFromThePanelDroppedWhatWasTyped() {
    QFETCH(bool, typed);
    QFETCH(QString, choice);
    LiuyaoForm* form = open()->form();
    QTest::keyClicks(form->input()->countField(), u"301"_s);
    click(form->input()->startButton());
    m_clock->advance(300);
    LiuyaoPanel* panel = form->panel();
    QVERIFY(panel);
    if (typed) {
        typeText(panel->questionField()->editor(), u"问出行"_s);
        typeText(panel->summaryField()->editor(), u"应期在秋"_s);
        typeText(panel->tagInput()->lineEdit(), u"出行 平安"_s);
    }
    QSignalSpy closed(m_window->top(), &Route::finished);
    click(panel->backButton());
    m_clock->advance(300);
    QVERIFY(form->input());
    QWidget* at = form->input()->countField();
    at->setFocus();
    test::goBack(test::BackRoad::escape, at, nullptr);
    if (choice.isEmpty()) {
        QCOMPARE(closed.size(), 1);
        QVERIFY(!leaveQuestion());
        return;
    }
    QTRY_VERIFY(leaveQuestion());
    click(test::buttonNamed(leaveQuestion(), choice));
    const QStringList tags{u"出行"_s, u"平安"_s};
    const Lines lines{YaoType::shaoyin, YaoType::shaoyin, YaoType::shaoyin,
                      YaoType::shaoyang, YaoType::laoyin, YaoType::laoyang};
    if (choice == u"取消"_s) {
        QTRY_VERIFY(!leaveQuestion());
        QCOMPARE(closed.size(), 0);
        click(form->input()->startButton());
        m_clock->advance(300);
        panel = form->panel();
        QVERIFY(panel);
        QCOMPARE(panel->questionField()->text(), u"问出行"_s);
        QCOMPARE(panel->summaryField()->text(), u"应期在秋"_s);
        QCOMPARE(panel->tags()->tags(), std::optional<QStringList>(tags));
        QCOMPARE(panel->draft()->yaoList, lines);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 10000);
    const QList<Liuyao> stored = liuyaos(*m_db).query().findAll();
    if (choice == u"放弃"_s) {
        QCOMPARE(stored.size(), 0);
        return;
    }
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored[0].question, u"问出行"_s);
    QCOMPARE(stored[0].summary, std::optional<QString>(u"应期在秋"_s));
    QCOMPARE(stored[0].tags, std::optional<QStringList>(tags));
    QCOMPARE(stored[0].yaoList, lines);
}

// The question before leaving holds the keyboard: "取消" has the focus as
// it opens, Tab and Shift+Tab go round its three buttons only, typing
// reaches nothing behind it, Return presses the focused button, Escape is
// "取消", and the focus comes back to where the user was.
void LiuyaoPageTest::leaveQuestionDidNotHoldTheKeyboard() {
    QVERIFY(QTest::qWaitForWindowActive(&m_window->window));
    const qint64 id = put(savedCase(u"问出行"_s));
    LiuyaoPageArgs args;
    args.caseId = id;
    LiuyaoPanel* panel = panelOf(open(args));
    QVERIFY(panel);
    QSignalSpy closed(m_window->top(), &Route::finished);
    QTextEdit* summary = panel->summaryField()->editor();
    summary->setFocus();
    summary->moveCursor(QTextCursor::End);
    typeText(summary, u"，应期在秋"_s);
    auto key = [](Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), k, modifiers);
    };

    key(Qt::Key_Escape);
    QTRY_VERIFY(leaveQuestion());
    AlertDialog* dialog = leaveQuestion();
    auto* stay = dialog->findChild<QPushButton*>(u"unsavedCaseStay"_s);
    auto* discard = dialog->findChild<QPushButton*>(u"unsavedCaseDiscard"_s);
    auto* save = dialog->findChild<QPushButton*>(u"unsavedCaseSave"_s);
    QCOMPARE(QApplication::focusWidget(), stay);
    for (QPushButton* next : {discard, save, stay, discard}) {
        key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    for (QPushButton* previous : {stay, save}) {
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), previous);
    }
    for (int i = 0; i < 4; ++i) {
        key(Qt::Key_Tab);
        QTest::keyClicks(QApplication::focusWidget(), u"abc"_s);
        typeText(QApplication::focusWidget(), u"问"_s);
    }
    QCOMPARE(QApplication::focusWidget(), stay);
    QCOMPARE(panel->questionField()->text(), u"问出行"_s);
    QCOMPARE(panel->summaryField()->text(), u"旧断语，应期在秋"_s);
    QCOMPARE(leaveQuestion(), dialog);

    key(Qt::Key_Return);  // 取消
    QTRY_VERIFY(!leaveQuestion());
    QCOMPARE(closed.size(), 0);
    QCOMPARE(QApplication::focusWidget(), summary);

    key(Qt::Key_Escape);
    QTRY_VERIFY(leaveQuestion());
    key(Qt::Key_Escape);  // 取消
    QTRY_VERIFY(!leaveQuestion());
    QCOMPARE(closed.size(), 0);

    key(Qt::Key_Escape);
    QTRY_VERIFY(leaveQuestion());
    key(Qt::Key_Tab);
    key(Qt::Key_Return);  // 放弃
    QTRY_COMPARE(closed.size(), 1);
    QCOMPARE(liuyaos(*m_db).get(id)->summary, std::optional<QString>(u"旧断语"_s));
}

// The question before a delete holds the keyboard as well: "取消" first,
// Tab goes round its two buttons, Return presses the focused one.
void LiuyaoPageTest::deleteQuestionDidNotHoldTheKeyboard() {
    QVERIFY(QTest::qWaitForWindowActive(&m_window->window));
    LiuyaoPageArgs args;
    args.caseId = put(savedCase(u"问出行"_s));
    LiuyaoPage* page = open(args);
    QVERIFY(panelOf(page));
    QSignalSpy closed(m_window->top(), &Route::finished);
    page->deleteButton()->setFocus();
    QTest::keyClick(page->deleteButton(), Qt::Key_Space);
    QTRY_VERIFY(m_window->top()->name() == u"/delete-case"_s);
    QWidget* dialog = m_window->top()->widget();
    QCOMPARE(QApplication::focusWidget(), test::buttonNamed(dialog, u"取消"_s));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_VERIFY(!m_window->top()->isPopup());
    QTRY_VERIFY(!page->form()->isDeleting());
    QCOMPARE(liuyaos(*m_db).count(), 1);

    page->deleteButton()->setFocus();
    QTest::keyClick(page->deleteButton(), Qt::Key_Space);
    QTRY_VERIFY(m_window->top()->name() == u"/delete-case"_s);
    dialog = m_window->top()->widget();
    for (const QString& next : {u"确定"_s, u"取消"_s, u"确定"_s}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), test::buttonNamed(dialog, next));
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 10000);
    QCOMPARE(liuyaos(*m_db).count(), 0);
}

void LiuyaoPageTest::browserClosedOverAnotherPagesWork_data() {
    QTest::addColumn<bool>("deletes");    // the first case is deleted, else saved, from its own page
    QTest::addColumn<QString>("choice");  // the answer about the second case's notes
    for (bool deletes : {false, true}) {
        for (const QString& choice : {u"取消"_s, u"放弃"_s, u"保存"_s}) {
            QTest::addRow("%s, %s", deletes ? "delete" : "save", qPrintable(choice)) << deletes << choice;
        }
    }
}

// Notes typed on the second case of a browser, then the first case saved or
// deleted: the browser does not close over the notes without asking, and
// "取消" keeps it open on the second case with the notes.
void LiuyaoPageTest::browserClosedOverAnotherPagesWork() {
    QFETCH(bool, deletes);
    QFETCH(QString, choice);
    const qint64 first = put(savedCase(u"问一"_s));
    const qint64 second = put(savedCase(u"问二"_s));
    LiuyaoCaseBrowser* browser = openBrowser({first, second});
    Route* route = m_window->top();
    QSignalSpy closed(route, &Route::finished);
    LiuyaoPanel* typed = panelOf(qobject_cast<LiuyaoPage*>(browser->pager()->page(1)));
    QVERIFY(typed);
    typed->summaryField()->editor()->moveCursor(QTextCursor::End);
    typeText(typed->summaryField()->editor(), u"，改"_s);
    browser->pager()->jumpToPage(0);
    LiuyaoPanel* done = panelOf(qobject_cast<LiuyaoPage*>(browser->pager()->page(0)));
    QVERIFY(done);
    if (deletes) {
        click(browser->pager()->appBar()->findChild<IconButton*>(u"caseBrowserDelete"_s));
        QTRY_VERIFY(m_window->top()->isPopup());
        click(test::buttonNamed(m_window->top()->widget(), u"确定"_s));
    } else {
        done->questionField()->setText(u"问一（改）"_s);
        click(done->saveButton());
    }
    QTRY_VERIFY_WITH_TIMEOUT(leaveQuestion(), 10000);
    if (deletes) QVERIFY(!liuyaos(*m_db).get(first));
    else QCOMPARE(liuyaos(*m_db).get(first)->question, u"问一（改）"_s);
    QCOMPARE(closed.size(), 0);
    QCOMPARE(browser->pager()->currentIndex(), 1);
    click(test::buttonNamed(leaveQuestion(), choice));
    if (choice == u"取消"_s) {
        QTRY_VERIFY(!leaveQuestion());
        QCOMPARE(m_window->top(), route);
        QCOMPARE(closed.size(), 0);
        QCOMPARE(typed->summaryField()->text(), u"旧断语，改"_s);
        QVERIFY(!browser->pager()->lock()->busy());
        QCOMPARE(liuyaos(*m_db).get(second)->summary, std::optional<QString>(u"旧断语"_s));
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 10000);
    QCOMPARE(liuyaos(*m_db).get(second)->summary,
             std::optional<QString>(choice == u"保存"_s ? u"旧断语，改"_s : u"旧断语"_s));
}

namespace {

// The chat's own holders over a scripted model: the tools are the ones every
// chat task gets, over the container's case store.
struct ScriptedChat {
    explicit ScriptedChat(const std::shared_ptr<ObjectDatabase>& chats) : config(AiSettings().selected()) {
        repo = std::make_shared<IsarAiRepository>(chats, AiImageStore::instance());
        keys = std::make_shared<SecureAiKeyStore>(std::make_shared<MemorySecureStore>());
        auto r = repo;
        container = std::make_unique<ProviderContainer>(QList<ProviderOverride>{
            aiRepositoryProvider.overrideWith([r](const Ref&) { return QtFuture::makeReadyFuture(r); }),
            aiKeyConfiguredProvider.overrideWith([](const Ref&) { return QtFuture::makeReadyFuture(true); }),
            agentChatControllerProvider(repo).overrideWith([this](const Ref& ref) {
                AiChatController::Services services;
                services.toolRegistryFactory = agent_provider::toolRegistryFactory(*ref.container());
                services.clientFactory = [this] { return script.next(); };
                services.loadConfig = [this] { return QtFuture::makeReadyFuture(config); };
                services.saveConfig = [](const AiModelConfig&) { return QtFuture::makeReadyFuture(); };
                services.keyStore = keys;
                services.repository = repo;
                std::shared_ptr<AiChatController> controller = AiChatController::create(std::move(services));
                ref.onDispose([controller] { controller->dispose(); });
                return controller;
            })});
    }

    test::Script script;
    std::shared_ptr<AiRepository> repo;
    std::shared_ptr<AiKeyStore> keys;
    AiModelConfig config;
    std::unique_ptr<ProviderContainer> container;
};

// The chat's context data in the messages a model turn was sent.
OrderedJson contextIn(const OrderedJson& messages) {
    for (const OrderedJson& message : messages) {
        for (const OrderedJson& part : json_util::valueAt(message, "content")) {
            const OrderedJson& text = json_util::valueAt(part, "text");
            if (!text.is_string()) continue;
            const OrderedJson data = json_util::parseOrDiscard(QByteArray::fromStdString(text.get<std::string>()));
            if (data.is_object() && data.contains("selectedChartId")) return data;
        }
    }
    return nullptr;
}

}  // namespace

void LiuyaoPageTest::castTheAssistantSavedWasSavedAgain_data() {
    QTest::addColumn<QString>("then");   // what the user does back on the page
    QTest::addColumn<QString>("label");  // the title the assistant saves the chart under
    QTest::newRow("the assistant saves, then 保存") << u"save"_s << u"问出行"_s;
    QTest::newRow("the assistant saves, then ←") << u"back"_s << u"问出行"_s;
    QTest::newRow("the assistant saves, notes typed, ←, 保存") << u"typedBackSave"_s << u"问出行"_s;
    QTest::newRow("保存 first, then the assistant saves") << u"pageFirst"_s << u"问出行"_s;
    QTest::newRow("the assistant saves under its own title, then 保存") << u"save"_s << u"出行吉凶"_s;
    QTest::newRow("the assistant saves under its own title, then ←") << u"back"_s << u"出行吉凶"_s;
}

// A cast never saved, "问 AI", and the assistant saves the chart of the
// context: back on the page, 保存 stores to that case (or there is nothing
// to save), and leaving asks only when something typed since would be lost.
// Saved on the page first, the chart is the case the assistant's save finds.
// Back on the page, the page shows the case as the assistant stored it.
void LiuyaoPageTest::castTheAssistantSavedWasSavedAgain() {
    QFETCH(QString, then);
    QFETCH(QString, label);
    const bool pageFirst = then == u"pageFirst"_s;
    const std::shared_ptr<ObjectDatabase> chats =
        ObjectDatabase::open({&aiConversationSchema()}, AppPaths::applicationSupportDir(), u"ai_assistant"_s);
    ScriptedChat chat(chats);
    QVERIFY(test::waitFor(chat.keys->save(u"sk-test"_s, chat.config.keySlot())));
    OrderedJson context;
    OrderedJson created;
    auto save = [&context, label](const OrderedJson& messages) {
        if (!context.is_object()) context = contextIn(messages);
        const std::string chartId = context.is_object() ? context.value("selectedChartId", "") : "";
        return OrderedJson::array(
            {test::callPart("c1", "cases_create", {{"chartId", chartId}, {"label", label.toStdString()}})});
    };
    if (pageFirst) {
        chat.script.turns.push_back(test::callsFrom([&context](const OrderedJson& messages) {
            context = contextIn(messages);
            return OrderedJson::array({test::textPart("此卦宜静")});
        }));
    }
    chat.script.turns.push_back(test::callsFrom(save));
    chat.script.turns.push_back(test::callsFrom([&created](const OrderedJson& messages) {
        created = test::toolOutput(messages, "c1");
        return OrderedJson::array({test::textPart("案例已保存")});
    }));
    m_window->navigator->defineRoute(QString::fromLatin1(kAiAssistantRoute),
                                     [&] { return new AiChatPage(*chat.container); });
    auto ask = [&](const QString& words) {
        QTRY_COMPARE(m_window->top()->name(), QString::fromLatin1(kAiAssistantRoute));
        auto* chatPage = qobject_cast<AiChatPage*>(m_window->top()->widget());
        QTRY_VERIFY(chatPage->content() && chatPage->content()->controller());
        AiChatContent* content = chatPage->content();
        const qsizetype before = content->controller()->messages().size();
        content->composer()->setFocus();
        QInputMethodEvent typed;
        typed.setCommitString(words);
        QCoreApplication::sendEvent(content->composer(), &typed);
        QTRY_VERIFY(content->sendButton()->isEnabled());
        content->sendButton()->click();
        AiChatController& controller = *content->controller();
        QTRY_VERIFY_WITH_TIMEOUT(controller.messages().size() == before + 2 && !controller.busy() &&
                                     controller.messages().last().status == AiMessageStatus::complete,
                                 20000);
    };

    LiuyaoInputWidget::Options options;
    options.timers = m_clock;
    options.clock = [] { return kLiuyaoPageNow; };
    auto* page = new LiuyaoPage(*chat.container, {}, options);
    m_window->navigator->push(page, u"/liuyao"_s);
    Route* route = m_window->top();
    QSignalSpy closed(route, &Route::finished);
    page->form()->input()->startButton()->click();
    m_clock->advance(300);
    LiuyaoPanel* panel = page->form()->panel();
    QVERIFY(panel);
    panel->questionField()->setText(u"问出行"_s);

    panel->findChild<CaseAiButton*>()->click();
    ask(pageFirst ? u"这卦怎么看"_s : u"保存这个卦"_s);
    // The chart went as a cast of lines given on the page, not as a saved case.
    QCOMPARE(context["selectedChart"]["method"], "手动录入六爻");
    QCOMPARE(liuyaos(*m_db).count(), pageFirst ? 0 : 1);
    m_window->navigator->pop();
    QTRY_COMPARE(m_window->top(), route);
    if (!pageFirst) QTRY_COMPARE(panel->questionField()->text(), label);

    if (then == u"save"_s || pageFirst) {
        click(panel->saveButton());
        QTRY_COMPARE(closed.size(), 1);
    } else {
        if (then == u"typedBackSave"_s) {
            panel->summaryField()->editor()->moveCursor(QTextCursor::End);
            typeText(panel->summaryField()->editor(), u"应期在秋"_s);
        }
        test::goBack(test::BackRoad::backButton, panel->summaryField()->editor(), page->appBar()->backButton());
        if (then == u"typedBackSave"_s) {
            QTRY_VERIFY(leaveQuestion());
            click(leaveQuestion()->findChild<QPushButton*>(u"unsavedCaseSave"_s));
        }
        QTRY_COMPARE(closed.size(), 1);
        QVERIFY(!leaveQuestion());
    }
    if (pageFirst) {
        QCOMPARE(liuyaos(*m_db).count(), 1);
        m_window->navigator->pushNamed(QString::fromLatin1(kAiAssistantRoute));
        ask(u"保存这个卦"_s);
        QCOMPARE(created["syncStatus"], "unchanged");
    }
    // One chart, one case.
    const QList<Liuyao> stored = liuyaos(*m_db).query().findAll();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(created["id"], stored[0].id);
    QCOMPARE(stored[0].question, label);
    QCOMPARE(stored[0].summary.value_or(QString()), then == u"typedBackSave"_s ? u"应期在秋"_s : QString());
}

QIWU_TEST_MAIN(LiuyaoPageTest)
#include "liuyao_page_test.moc"
