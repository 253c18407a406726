// The case list frame and the liuyao card: the search label, the body's
// states, cards built as they come into view, the pull that refreshes once
// at a time, and what a card says about a case. Looked at in both themes.
#include "components/case_list_scaffold.h"

#include <QLabel>
#include <QPromise>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"

#include "components/chip.h"
#include "components/clearable_text_field.h"
#include "components/list_empty_widget.h"
#include "components/liuyao_list_item.h"
#include "components/outlined_text_field.h"
#include "components/theme.h"
#include "model/object_db_error.h"
#include "pages/page_test_support.h"
#include "support/screenshots.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;
using test::click;

namespace {

// Drives real scaffolds and cards with records made by hand, so no database takes part. caseOf
// makes the records and texts the captions, and a fixed local noon keeps the expected month and
// day the same on each run. The scroll tests size and show the scaffold first, hand showItems a
// count and a card builder, and then compare the cards that exist with the scroll position. The
// refresh test holds the promise behind the refresh, so it decides when one ends. The theme is
// shared by the whole program: it is set light at the start and must be light again after the test
// that changes it.
const QDateTime kNoon(QDate(2000, 1, 1), QTime(12, 0), Qt::LocalTime);  // 丙子 month, 戊午 day

// Varies only what the card texts depend on; the question, the hexagram 姤 and the six lines stay
// fixed. An absent tag list and an empty one are different inputs, and the default is absent.
Liuyao caseOf(std::optional<QDateTime> date, std::optional<QString> ganZhiDate, std::optional<QString> changed,
              std::optional<QStringList> tags = std::nullopt) {
    Liuyao record;
    record.question = u"问事业"_s;
    record.zhuaGua = u"姤"_s;
    record.bianGua = std::move(changed);
    record.yaoList = QList<YaoType>(6, YaoType::shaoyang);
    record.date = date;
    record.ganZhiDate = ganZhiDate;
    record.tags = std::move(tags);
    // Set even when date is absent, so the rows without a date also show that the card does not
    // fall back to the creation time.
    record.createdAt = kNoon;
    return record;
}

CaseListScaffold::Texts texts() {
    // In order, the first is the hint of the search field, the second and third the title and
    // subtitle of the empty list, as searchLabelAndBodyStates checks.
    return {u"输入卦名、卦题、标签，支持模糊匹配"_s, u"暂无六爻数据"_s, u"高效管理六爻数据，点击添加"_s, u"起卦"_s};
}

// Sends one notch up: Qt counts wheel angles in eighths of a degree, so 120 is 15 degrees, and a
// positive y turns away from the user. sendEvent delivers it before returning and does not take
// ownership, so the event may live on the stack.
void wheelUp(QWidget* viewport) {
    QWheelEvent wheel(QPointF(10, 10), viewport->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport, &wheel);
}

}  // namespace

class CaseListScaffoldTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Theme::apply(Theme::light()); }

    void cardTexts_data();
    void cardTexts();
    void tagsRowOnlyWithTags();
    void searchLabelAndBodyStates();
    void cardsAreBuiltAsTheyComeIntoView();
    void longListKeepsOnlyTheCardsNearTheWindow();
    void pullRefreshesOnceAtATime();
    void lookInBothThemes();
};

// QTest matches each value against the type of its column, so the optionals are written out in
// full; a bare kNoon or std::nullopt would have the wrong type.
void CaseListScaffoldTest::cardTexts_data() {
    QTest::addColumn<std::optional<QDateTime>>("date");
    QTest::addColumn<std::optional<QString>>("ganZhiDate");
    QTest::addColumn<std::optional<QString>>("changed");
    QTest::addColumn<QString>("headline");
    QTest::addColumn<QString>("dateLine");
    // The month and day are worked out from the moment, the changed hexagram follows after 之, and
    // the date line shows the plain clock time.
    QTest::newRow("a moment, a changed hexagram")
        << std::optional<QDateTime>(kNoon) << std::optional<QString>() << std::optional<QString>(u"乾"_s)
        << u"丙子月戊午日，姤之乾"_s << u"2000-01-01 12:00"_s;
    // The stored text is split at the dash: 卯 becomes the month and 丙子 the day. Without a changed
    // hexagram the headline ends at 姤.
    QTest::newRow("month and day, still")
        << std::optional<QDateTime>() << std::optional<QString>(u"卯-丙子"_s) << std::optional<QString>()
        << u"卯月丙子日，姤"_s << u"卯月丙子日"_s;
    // Without a dash there is nothing to split, so the text is shown unchanged and no 月 or 日 is
    // added.
    QTest::newRow("damaged month and day as stored")
        << std::optional<QDateTime>() << std::optional<QString>(u"卯丙子"_s) << std::optional<QString>()
        << u"卯丙子，姤"_s << u"卯丙子"_s;
    QTest::newRow("neither") << std::optional<QDateTime>() << std::optional<QString>() << std::optional<QString>()
                             << u"未记录起卦时间，姤"_s << u"未记录起卦时间"_s;
}

void CaseListScaffoldTest::cardTexts() {
    QFETCH(std::optional<QDateTime>, date);
    QFETCH(std::optional<QString>, ganZhiDate);
    QFETCH(std::optional<QString>, changed);
    QFETCH(QString, headline);
    QFETCH(QString, dateLine);
    const Liuyao record = caseOf(date, ganZhiDate, changed);
    QCOMPARE(LiuyaoListItem::headline(record), headline);
    QCOMPARE(LiuyaoListItem::dateText(record), dateLine);
    int taps = 0;
    LiuyaoListItem item(record, [&] { ++taps; });
    // No layout holds the card, so the test gives it a width and takes the height from its size
    // hint.
    item.resize(600, item.sizeHint().height());
    item.show();
    QCOMPARE(item.findChild<QLabel*>(u"liuyaoItemQuestion"_s)->text(), u"问事业"_s);
    // The click goes to the widget that holds the question label, and the callback must run
    // exactly once for it.
    click(item.findChild<QLabel*>(u"liuyaoItemQuestion"_s)->parentWidget());
    QCOMPARE(taps, 1);
}

void CaseListScaffoldTest::tagsRowOnlyWithTags() {
    // The tags are present but empty here, which must look the same as having none: no chips at
    // all.
    LiuyaoListItem none(caseOf(kNoon, std::nullopt, std::nullopt, QStringList{}), [] {});
    QVERIFY(none.findChildren<Chip*>().isEmpty());
    LiuyaoListItem tagged(caseOf(kNoon, std::nullopt, std::nullopt, QStringList{u"事业"_s, u"婚姻"_s}), [] {});
    QStringList shown;
    for (Chip* chip : tagged.findChildren<Chip*>()) shown.append(chip->text());
    // The chips are compared as a list, so their order has to follow the order of the tags.
    QCOMPARE(shown, (QStringList{u"事业"_s, u"婚姻"_s}));
}

void CaseListScaffoldTest::searchLabelAndBodyStates() {
    CaseListScaffold scaffold(texts());
    QCOMPARE(scaffold.searchField()->field()->labelText(), u"搜索(共 0 条记录)"_s);
    scaffold.setCount(12);
    QCOMPARE(scaffold.searchField()->field()->labelText(), u"搜索(共 12 条记录)"_s);
    QCOMPARE(scaffold.searchField()->field()->hintText(), u"输入卦名、卦题、标签，支持模糊匹配"_s);

    scaffold.showError(u"disk I/O error"_s);
    // body() tells which of the frame's states is on show; each showError or showItems call
    // switches it.
    QCOMPARE(scaffold.body(), scaffold.errorText());
    QCOMPARE(scaffold.errorText()->text(), u"Error: disk I/O error"_s);
    // A failed list read shows its sentence, not the detail kept for the log.
    scaffold.showError(std::make_exception_ptr(DbError(DbError::Kind::Io, 10, "liuyao: disk I/O error")));
    QCOMPARE(scaffold.errorText()->text(), u"Error: 无法读写数据库文件，请检查文件是否存在及访问权限。"_s);

    QSignalSpy adds(&scaffold, &CaseListScaffold::addRequested);
    // A count of zero replaces the error with the empty state, so a failed read does not stay on
    // screen after a good one.
    scaffold.showItems(0, [](int) { return new QWidget; });
    QCOMPARE(scaffold.body(), scaffold.emptyState());
    QCOMPARE(scaffold.emptyState()->titleLabel()->text(), u"暂无六爻数据"_s);
    QCOMPARE(scaffold.emptyState()->subtitleLabel()->text(), u"高效管理六爻数据，点击添加"_s);
    scaffold.resize(600, 800);
    scaffold.show();
    click(scaffold.emptyState());
    click(scaffold.addButton());
    // The empty state and the add button both lead to the same signal, one emission for each
    // click.
    QCOMPARE(adds.size(), 2);
}

void CaseListScaffoldTest::cardsAreBuiltAsTheyComeIntoView() {
    CaseListScaffold scaffold(texts());
    scaffold.resize(600, 800);
    scaffold.show();
    QSet<int> built;
    scaffold.showItems(500, [&](int i) {
        built.insert(i);
        auto* card = new QLabel(QString::number(i));
        card->setFixedHeight(100);
        return card;
    });
    // An 800 px window has room for about eight cards of 100 px. The limit of 100 leaves space for
    // some built ahead, but fails if all 500 are made.
    QVERIFY(scaffold.builtCount() > 0 && scaffold.builtCount() < 100);
    // A set drops repeats, so the two sizes would part if an index had been built and counted
    // twice.
    QCOMPARE(built.size(), scaffold.builtCount());
    const int before = scaffold.builtCount();
    QScrollBar* bar = scaffold.list()->verticalScrollBar();
    // The scroll range follows from layout, so wait for it; before that, maximum() may be 0 and
    // the jump below would go nowhere.
    QTRY_VERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum());
    // No event loop runs between the jump and this check, so the new cards must be built while the
    // scroll value changes.
    QVERIFY(scaffold.builtCount() > before);
}

void CaseListScaffoldTest::longListKeepsOnlyTheCardsNearTheWindow() {
    CaseListScaffold scaffold(texts());
    scaffold.resize(600, 800);
    scaffold.show();
    // Cards of two heights, as cases with and without tags.
    auto cardHeight = [](int i) { return i % 3 == 0 ? 140 : 100; };
    scaffold.showItems(10000, [&](int i) {
        auto* card = new QLabel(QString::number(i));
        card->setObjectName(u"card-%1"_s.arg(i));
        card->setFixedHeight(cardHeight(i));
        return card;
    });
    QWidget* column = scaffold.list()->widget();
    // Lists the visible cards from top to bottom. Hidden children are left out, and the sort is
    // needed because the order of children need not be their order on screen.
    auto alive = [&] {
        QList<QLabel*> cards = column->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
        cards.removeIf([](QLabel* card) { return !card->isVisibleTo(card->parentWidget()); });
        std::sort(cards.begin(), cards.end(), [](QLabel* a, QLabel* b) { return a->y() < b->y(); });
        return cards;
    };
    // The cards alive lie one under the other, each its own height, in order.
    auto checkPlaced = [&] {
        const QList<QLabel*> cards = alive();
        QVERIFY(!cards.isEmpty());
        for (int k = 0; k < cards.size(); ++k) {
            // Each card carries its index as its text, so its expected height and its neighbour
            // can be worked out from the widget alone.
            const int index = cards[k]->text().toInt();
            QCOMPARE(cards[k]->height(), cardHeight(index));
            if (k > 0) {
                QCOMPARE(index, cards[k - 1]->text().toInt() + 1);
                // bottom() is the last pixel row inside a card. Card 0 at y 0 with height 140 has
                // bottom 139, so card 1 must start at 140, with no gap or overlap.
                QCOMPARE(cards[k]->y(), cards[k - 1]->geometry().bottom() + 1);
            }
        }
    };
    QScrollBar* bar = scaffold.list()->verticalScrollBar();
    // The real heights add up to 3334 × 140 + 6666 × 100 = 1133360 px. The lower limit lets the
    // range be an estimate, but not one made from the built cards alone.
    QTRY_VERIFY(bar->maximum() > 900000);
    checkPlaced();
    QVERIFY(alive().first()->text() == u"0"_s);

    // A jump to the middle builds what the window shows there, not the way
    // to it, and drops the first cards.
    bar->setValue(bar->maximum() / 2);
    // Delivers the events the jump has queued, so that the cards are looked at after they have
    // been placed.
    QCoreApplication::sendPostedEvents();
    QVERIFY(scaffold.builtCount() < 200);
    // Card 0 may be gone already or still be a hidden child; either counts as dropped.
    QVERIFY(!column->findChild<QLabel*>(u"card-0"_s, Qt::FindDirectChildrenOnly) ||
            !column->findChild<QLabel*>(u"card-0"_s, Qt::FindDirectChildrenOnly)->isVisibleTo(column));
    checkPlaced();
    const QList<QLabel*> middle = alive();
    const int viewTop = bar->value();
    // The cards must cover the view: the first starts at or above its top edge and the last
    // reaches at least 700 px below it.
    QVERIFY(middle.first()->y() <= viewTop && middle.last()->geometry().bottom() >= viewTop + 700);
    // At 100 px or more each, 80 cards would fill 8000 px, ten times the window; more than that
    // means old cards are being kept.
    QVERIFY(middle.size() < 80);

    // Back at the top the first card is there again.
    bar->setValue(0);
    QCoreApplication::sendPostedEvents();
    checkPlaced();
    QCOMPARE(alive().first()->text(), u"0"_s);
    // The first card must sit exactly at the top again, with no offset left over from the jump.
    QCOMPARE(alive().first()->y(), 0);
}

void CaseListScaffoldTest::pullRefreshesOnceAtATime() {
    CaseListScaffold scaffold(texts());
    scaffold.resize(600, 800);
    scaffold.show();
    int runs = 0;
    auto promise = std::make_shared<QPromise<void>>();
    // Each run puts a fresh started promise in place, so promise->finish() ends the latest refresh
    // and isRefreshing() stays true until then.
    scaffold.setRefresh([&] {
        ++runs;
        promise = std::make_shared<QPromise<void>>();
        promise->start();
        return promise->future();
    });
    scaffold.showItems(3, [](int) { return new QLabel(u"card"_s); });
    QWidget* viewport = scaffold.list()->viewport();
    wheelUp(viewport);
    QCOMPARE(runs, 0);  // one notch is a scroll, two are a pull
    wheelUp(viewport);
    QCOMPARE(runs, 1);
    QVERIFY(scaffold.isRefreshing());
    wheelUp(viewport);
    wheelUp(viewport);
    // Two more notches would be a second pull, but a refresh is still running, so they start
    // nothing.
    QCOMPARE(runs, 1);
    promise->finish();
    QTRY_VERIFY(!scaffold.isRefreshing());
    // A drag down from the top pulls too.
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(50, 20));
    // A move event names no changed button; the held left button is passed in the buttons
    // argument, which is what makes it a drag. It goes 100 px down, from y 20 to 120.
    QMouseEvent move(QEvent::MouseMove, QPointF(50, 120), viewport->mapToGlobal(QPointF(50, 120)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    // The refresh starts during the drag: the button has not been released yet.
    QCOMPARE(runs, 2);
    promise->finish();
}

void CaseListScaffoldTest::lookInBothThemes() {
    QTemporaryDir dir;
    for (const bool dark : {false, true}) {
        // Applied before the scaffold is built, so the widgets are created under the theme they
        // are pictured in.
        Theme::apply(dark ? Theme::dark() : Theme::light());
        CaseListScaffold scaffold(texts());
        scaffold.resize(700, 700);
        scaffold.setCount(3);
        // One card with a changed hexagram and tags, one with only a stored month and day, and one
        // with a date and no change, so the picture shows each form.
        const QList<Liuyao> cases{
            caseOf(kNoon, std::nullopt, u"乾"_s, QStringList{u"事业"_s, u"贵人"_s}),
            caseOf(std::nullopt, u"卯-丙子"_s, std::nullopt),
            caseOf(kNoon.addDays(40), std::nullopt, std::nullopt, QStringList{u"婚姻"_s}),
        };
        scaffold.showItems(int(cases.size()), [&](int i) { return new LiuyaoListItem(cases[i], [] {}); });
        scaffold.show();
        // Lets the pending layout and paint events run before the picture is taken.
        QTest::qWait(0);
        QVERIFY(scaffold.grab().save(
            test::screenshotPath(dir, u"liuyao-list-%1.png"_s.arg(dark ? u"dark"_s : u"light"_s))));
    }
    // initTestCase runs only once, so the light theme has to be put back here.
    Theme::apply(Theme::light());
}

QIWU_TEST_MAIN(CaseListScaffoldTest)
#include "case_list_scaffold_test.moc"
