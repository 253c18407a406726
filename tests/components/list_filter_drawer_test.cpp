// The filter drawer of a case list: it starts from the list's options, its
// choices stay its own until "确定", a direction chosen on a row makes that
// row's key the first, and the picked ranges show as dates.
#include "components/list_filter_dawer.h"

#include <QCalendarWidget>
#include <QPushButton>
#include <QTextCharFormat>
#include <QtTest>

#include "support/test_registry.h"

#include "components/alert_dialog.h"
#include "components/segmented_button.h"
#include "pages/page_test_support.h"
#include "providers/fliter_options_provider.h"
#include "support/screenshots.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

struct Drawer {
    ProviderContainer container;
    QWidget* home = new QWidget;
    PageWindow window{home};
    int confirmed = 0;

    ListFilterDrawer* open(FilterOptionType type) {
        openListFilterDrawer(home, container, type, [this] { ++confirmed; });
        return qobject_cast<ListFilterDrawer*>(window.top()->widget());
    }
    FilterOptionModel options(FilterOptionType type) { return container.read(fliterOptionsProvider(type)); }
};

void clickButton(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

}  // namespace

class ListFilterDrawerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsFromTheListsOptions();
    void directionMakesTheFirstKey();
    void resetIsNotApplied();
    void pickedRangeShowsAsDates();
    void qimenShowsBothDirections();
};

void ListFilterDrawerTest::startsFromTheListsOptions() {
    Drawer d;
    FilterOptionModel stored = FilterOptionModel::defaults(FilterOptionType::bazi);
    stored.sortByDateFirst = true;
    stored.sortByDateDesc = false;
    d.container.notifier(fliterOptionsProvider(FilterOptionType::bazi))->set(stored);
    ListFilterDrawer* drawer = d.open(FilterOptionType::bazi);
    QCOMPARE(drawer->working(), stored);
    QCOMPARE(drawer->dateRangeButton()->text(), u"选择日期范围"_s);
    // Only the first key's row shows its direction: "顺序" on "按日期:".
    QCOMPARE(drawer->dateOrder()->selected(), 1);
    QCOMPARE(drawer->createdAtOrder()->selected(), -1);
    QTemporaryDir shots;
    grabInBothThemes(d.window.window, shots, u"list_filter_drawer"_s);
}

// "顺序" on "按创建日期:" after a sort by date: the creation time is the
// first key again, ascending. Tapping the chosen segment again changes nothing.
void ListFilterDrawerTest::directionMakesTheFirstKey() {
    Drawer d;
    ListFilterDrawer* drawer = d.open(FilterOptionType::liuyao);
    clickButton(drawer->dateOrder()->segment(0));
    QVERIFY(drawer->working().sortByDateFirst);
    QCOMPARE(drawer->createdAtOrder()->selected(), -1);
    clickButton(drawer->createdAtOrder()->segment(1));
    QVERIFY(!drawer->working().sortByDateFirst);
    QVERIFY(!drawer->working().sortByCreatedAtDesc);
    QCOMPARE(drawer->createdAtOrder()->selected(), 1);
    QCOMPARE(drawer->dateOrder()->selected(), -1);
    clickButton(drawer->createdAtOrder()->segment(1));
    QCOMPARE(drawer->createdAtOrder()->selected(), 1);
    QVERIFY(!drawer->working().sortByCreatedAtDesc);

    clickButton(drawer->confirmButton());
    QCOMPARE(d.options(FilterOptionType::liuyao), drawer->working());
    QCOMPARE(d.confirmed, 1);
    QTRY_VERIFY(!qobject_cast<ListFilterDrawer*>(d.window.top()->widget()));
}

// "重置" and then closing the drawer some other way leaves the list as it was.
void ListFilterDrawerTest::resetIsNotApplied() {
    Drawer d;
    FilterOptionModel stored = FilterOptionModel::defaults(FilterOptionType::liuyao);
    stored.sortByCreatedAtDesc = false;
    d.container.notifier(fliterOptionsProvider(FilterOptionType::liuyao))->set(stored);
    ListFilterDrawer* drawer = d.open(FilterOptionType::liuyao);
    clickButton(drawer->resetButton());
    QCOMPARE(drawer->working(), FilterOptionModel::defaults(FilterOptionType::liuyao));
    d.window.navigator->pop();
    QCOMPARE(d.options(FilterOptionType::liuyao), stored);
    QCOMPARE(d.confirmed, 0);
}

void ListFilterDrawerTest::pickedRangeShowsAsDates() {
    Drawer d;
    ListFilterDrawer* drawer = d.open(FilterOptionType::liuyao);
    clickButton(drawer->createdAtRangeButton());
    auto* calendar = d.window.top()->widget()->findChild<QCalendarWidget*>(u"dateRangeCalendar"_s);
    QVERIFY(calendar);
    QCOMPARE(calendar->minimumDate(), QDate(2024, 5, 1));
    QCOMPARE(calendar->maximumDate(), QDate::currentDate());
    Q_EMIT calendar->clicked(QDate(2024, 6, 3));
    Q_EMIT calendar->clicked(QDate(2024, 6, 1));  // before the start: the range turns round
    // The month shown marks the days of the range and no others.
    calendar->setCurrentPage(2024, 6);
    QVERIFY(calendar->dateTextFormat(QDate(2024, 6, 2)).hasProperty(QTextFormat::BackgroundBrush));
    QVERIFY(!calendar->dateTextFormat(QDate(2024, 6, 4)).hasProperty(QTextFormat::BackgroundBrush));
    QTemporaryDir shots;
    grabInBothThemes(d.window.window, shots, u"date_range_picker"_s);
    for (QPushButton* b : d.window.top()->widget()->findChildren<QPushButton*>())
        if (b->text() == u"确定"_s) clickButton(b);
    QTRY_COMPARE(drawer->createdAtRangeButton()->text(), u"2024-06-01 - 2024-06-03"_s);
    const DateRange range = *drawer->working().createdAtRange;
    QCOMPARE(range.start, QDate(2024, 6, 1).startOfDay());
    QCOMPARE(range.end, QDate(2024, 6, 3).startOfDay());
}

void ListFilterDrawerTest::qimenShowsBothDirections() {
    Drawer d;
    ListFilterDrawer* drawer = d.open(FilterOptionType::qimen);
    QCOMPARE(drawer->dateOrder()->selected(), 0);
    QCOMPARE(drawer->createdAtOrder()->selected(), 0);
    clickButton(drawer->createdAtOrder()->segment(0));  // no empty choice here
    QCOMPARE(drawer->createdAtOrder()->selected(), 0);
}

QIWU_TEST_MAIN(ListFilterDrawerTest)
#include "list_filter_drawer_test.moc"
