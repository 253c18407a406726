/*
 * Exercises a stack of routes, made of pages and pop-ups, and checks what may leave it, who is
 * told and what stays on screen. Each test builds its own Navigator, pushes widgets made by small
 * helpers, then drives the stack with calls, clicks or keys and compares the routes, signals and
 * observer records that result. The navigator reports a change to its observers while the call is
 * still running, but the AI entry observer passes it on only once the event loop turns, so some
 * checks have to wait. The tests share the applied theme, and the last one also swaps the global
 * diagnostic log instance and resets it.
 */
#include "components/navigator.h"

#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include "support/test_registry.h"

#include "support/screenshots.h"

#include "components/alert_dialog.h"
#include "components/diagnostic_navigator_observer.h"
#include "components/global_ai_entry.h"
#include "components/theme.h"
#include "service/diagnostics/diagnostic_memory_sink.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

// Writes each navigator callback as "kind:route<previous".
class RecordingObserver : public NavigatorObserver {
public:
    QStringList log;
    // For a push the second name is the route that was on top before. For a pop or a removal it is
    // the route beneath the one that left, so closing a dialog over page a logs "pop:dialog<a".
    void didPush(Route* r, Route* p) override { log << u"push:%1<%2"_s.arg(name(r), name(p)); }
    void didPop(Route* r, Route* p) override { log << u"pop:%1<%2"_s.arg(name(r), name(p)); }
    void didRemove(Route* r, Route* p) override { log << u"remove:%1<%2"_s.arg(name(r), name(p)); }
    // The new route comes first: putting b in the place of a logs "replace:b<a".
    void didReplace(Route* n, Route* o) override { log << u"replace:%1<%2"_s.arg(name(n), name(o)); }

private:
    // The first push has no previous route and passes null, which gives "push:/<-".
    static QString name(Route* r) { return r ? r->name() : u"-"_s; }
};

// The layout makes the label a child of the page, so tests can get at it again with findChild. The
// page itself has no parent yet; it gets one through the push.
QWidget* page(const QString& text) {
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    l->addWidget(new QLabel(text));
    return w;
}

// A pop-up body of a fixed size, so the barrier around it is known.
QWidget* popupBody() {
    auto* w = new QWidget;
    w->setFixedSize(300, 200);
    return w;
}

}  // namespace

// QTest runs the private slots in the order declared and feeds a slot the rows of its namesake
// ending in _data. A new test must be declared here to run at all. Because Q_OBJECT stands in a
// .cpp file, the moc output has to be included at the end.
class NavigatorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first test, so the widgets of all tests are built under the light
    // theme.
    void initTestCase() { Theme::apply(Theme::light()); }
    void observersSeeEveryChange();
    void poppingTheFirstRouteIsRefused();
    void popResultReachesTheRoute();
    void popRemovesLocalHistoryFirst();
    void leaveGuardsSpeakBeforeAUserGoesBack();
    void onlyTheTopPageAndPopupsAboveItAreVisible();
    void barrierAndEscapeDismissPopups_data();
    void barrierAndEscapeDismissPopups();
    void focusReturnsToTheUncoveredPage();
    void lookupFromInsideARoute();
    void namedRoutesOpenTheirPage();
    void alertDialogActionsPopWithTheirResult();
    void aiEntryVisibility_data();
    void aiEntryVisibility();
    void aiEntryNotifiesOncePerTurnAndNotAfterDispose();
    void diagnosticRouteKinds();
};

// A page opened by name: nothing for an unknown name or a builder that gives
// none, the latest definition's page otherwise, under that name.
void NavigatorTest::namedRoutesOpenTheirPage() {
    Navigator nav;
    nav.push(page(u"home"_s), u"/"_s);
    QVERIFY(!nav.pushNamed(u"/chat"_s));
    // A builder may return null. The name is then known, yet nothing is pushed and the stack still
    // holds only home.
    nav.defineRoute(u"/chat"_s, [] { return nullptr; });
    QVERIFY(!nav.pushNamed(u"/chat"_s));
    QCOMPARE(nav.routes().size(), 1);

    // Defining the same name again replaces the builder that gave null.
    nav.defineRoute(u"/chat"_s, [] { return page(u"chat"_s); });
    Route* first = nav.pushNamed(u"/chat"_s);
    QVERIFY(first);
    QCOMPARE(nav.topRoute(), first);
    QCOMPARE(first->name(), u"/chat"_s);
    QCOMPARE(first->widget()->findChild<QLabel*>()->text(), u"chat"_s);
    // The builder runs anew for each push: the same name gives a second route with a widget of its
    // own, making three routes with home.
    Route* second = nav.pushNamed(u"/chat"_s);
    QVERIFY(second && second != first && second->widget() != first->widget());
    QCOMPARE(nav.routes().size(), 3);
}

// Goes through the four kinds of change in one sequence and compares the whole log, so a missing,
// extra or misordered callback fails the test.
void NavigatorTest::observersSeeEveryChange() {
    Navigator nav;
    RecordingObserver obs;
    nav.addObserver(&obs);
    Route* home = nav.push(page(u"home"_s), u"/"_s);
    Route* a = nav.push(page(u"a"_s), u"a"_s);
    nav.pushPopup(popupBody(), u"dialog"_s);
    QVERIFY(nav.pop());
    Route* b = nav.replace(a, page(u"b"_s), u"b"_s);
    nav.push(page(u"c"_s), u"c"_s);
    // Takes b out from under c. The log names "/" as its neighbour, the route below b, and not c
    // above it.
    nav.removeRoute(b);
    // With b gone, c lies directly on home, hence "pop:c</" as the last entry.
    nav.popUntil(home);
    QCOMPARE(obs.log, (QStringList{u"push:/<-"_s, u"push:a</"_s, u"push:dialog<a"_s, u"pop:dialog<a"_s,
                                   u"replace:b<a"_s, u"push:c<b"_s, u"remove:b</"_s, u"pop:c</"_s}));
    QCOMPARE(nav.routes().size(), 1);
    QVERIFY(home->isFirst());
}

// The stack never drops below its first route once it has one: pop returns false both when empty
// and with one route, and removeRoute on that route leaves it in place.
void NavigatorTest::poppingTheFirstRouteIsRefused() {
    Navigator nav;
    QVERIFY(!nav.pop());
    Route* home = nav.push(page(u"home"_s), u"/"_s);
    QVERIFY(!nav.canPop());
    QVERIFY(!nav.pop());
    nav.removeRoute(home);
    QCOMPARE(nav.topRoute(), home);
}

void NavigatorTest::popResultReachesTheRoute() {
    Navigator nav;
    nav.push(page(u"home"_s), u"/"_s);
    Route* dialog = nav.pushPopup(popupBody(), u"confirm"_s);
    // The spy must be attached before the pop, because finished is emitted during the call.
    QSignalSpy finished(dialog, &Route::finished);
    // QPointer turns null when the widget is destroyed, which lets the test watch the deletion
    // without touching a dead object.
    QPointer<QWidget> body = dialog->widget();
    QVERIFY(nav.pop(true));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QVERIFY(!dialog->isActive());
    QTRY_VERIFY(body.isNull());  // deleted once control returns to the loop
}

// A user's going back asks every guard in the top route in turn; a
// programmatic pop asks nobody.
void NavigatorTest::leaveGuardsSpeakBeforeAUserGoesBack() {
    Navigator nav;
    nav.push(page(u"home"_s), u"/"_s);
    QWidget* editor = page(u"editor"_s);
    Route* route = nav.push(editor, u"editor"_s);
    QStringList asked;
    // Holds the promise behind the second guard's latest answer. The guard captures this variable
    // by reference and puts a fresh promise in it whenever it is asked, so the lines below always
    // answer the latest question.
    auto pending = std::make_shared<QPromise<bool>>();
    bool firstAgrees = true;
    new LeaveGuard(editor, [&] {
        asked << u"first"_s;
        return QtFuture::makeReadyFuture(firstAgrees);
    });
    // This guard hangs on a child of the page, showing that guards deeper in the route's widget
    // tree are asked too.
    auto* child = new QWidget(editor);
    new LeaveGuard(child, [&] {
        asked << u"second"_s;
        pending = std::make_shared<QPromise<bool>>();
        pending->start();
        return pending->future();
    });

    // The first refuses: the second is not asked, and the route stays.
    firstAgrees = false;
    // True means that the request was taken up, not that the route left: here the guard refuses
    // and the editor stays on top.
    QVERIFY(nav.maybePop());
    QCOMPARE(asked, QStringList{u"first"_s});
    QCOMPARE(nav.topRoute(), route);

    // The second answers later; asking again meanwhile asks nobody.
    firstAgrees = true;
    nav.maybePop();
    nav.maybePop();
    // Only the first of the two calls added "first" and "second". The other came while the second
    // guard's future was open and added nothing.
    QCOMPARE(asked, (QStringList{u"first"_s, u"first"_s, u"second"_s}));
    pending->addResult(false);
    pending->finish();
    QCOMPARE(nav.topRoute(), route);
    nav.maybePop();
    // Three questions so far, and now both guards again. A refusal ends the pending request, so
    // the next one starts over from the first guard.
    QCOMPARE(asked.size(), 5);
    pending->addResult(true);
    pending->finish();
    // The route leaves as soon as the last guard's future finishes with true, with no further call
    // to the navigator.
    QVERIFY(!route->isActive());

    // An open explanation closes first; a guard whose widget is gone is not asked.
    Route* next = nav.push(page(u"next"_s), u"next"_s);
    QWidget* closing = new QWidget(next->widget());
    new LeaveGuard(closing, [&] {
        asked << u"gone"_s;
        return QtFuture::makeReadyFuture(false);
    });
    bool closed = false;
    next->addLocalHistoryEntry([&] { closed = true; });
    // The local history entry uses up this request: it runs, the route stays, and the guard that
    // would log "gone" is not asked.
    QVERIFY(nav.maybePop());
    QVERIFY(closed && next->isActive());
    delete closing;
    QVERIFY(nav.maybePop());
    QVERIFY(!next->isActive());

    // A page closing itself is not asked.
    Route* last = nav.push(page(u"last"_s), u"last"_s);
    new LeaveGuard(last->widget(), [&] {
        asked << u"last"_s;
        return QtFuture::makeReadyFuture(false);
    });
    QVERIFY(nav.pop());
    // Still five, so neither "gone" nor "last" was ever logged.
    QCOMPARE(asked.size(), 5);
    QVERIFY(!nav.maybePop());  // the first route stays
}

// Entries run newest first, one per pop, and the route itself leaves only when none are left.
void NavigatorTest::popRemovesLocalHistoryFirst() {
    Navigator nav;
    nav.push(page(u"home"_s), u"/"_s);
    Route* chart = nav.push(page(u"chart"_s), u"chart"_s);
    QStringList ran;
    chart->addLocalHistoryEntry([&ran] { ran << u"older"_s; });
    const int newer = chart->addLocalHistoryEntry([&ran] { ran << u"newer"_s; });
    const int taken = chart->addLocalHistoryEntry([&ran] { ran << u"taken"_s; });
    chart->removeLocalHistoryEntry(taken);  // taken away without running

    // Returns true although no route left: running an entry counts as a pop.
    QVERIFY(nav.pop());
    QCOMPARE(ran, QStringList{u"newer"_s});
    QCOMPARE(nav.topRoute(), chart);
    chart->removeLocalHistoryEntry(newer);  // already gone: nothing happens

    // popUntil works through the entries, then the routes.
    nav.popUntil(nav.routes().first());
    QCOMPARE(ran, (QStringList{u"newer"_s, u"older"_s}));
    QVERIFY(!chart->isActive());
    QVERIFY(!chart->hasLocalHistory());
}

// A page hides the page beneath it, while a pop-up leaves that page showing. The sizes are real
// because the navigator is resized and shown first.
void NavigatorTest::onlyTheTopPageAndPopupsAboveItAreVisible() {
    Navigator nav;
    nav.resize(800, 600);
    nav.show();
    Route* home = nav.push(page(u"home"_s), u"/"_s);
    Route* a = nav.push(page(u"a"_s), u"a"_s);
    QVERIFY(home->widget()->isHidden());
    QVERIFY(a->widget()->isVisible());
    QCOMPARE(a->widget()->geometry(), nav.rect());
    Route* sheet = nav.pushPopup(popupBody(), u"sheet"_s, {PopupOptions::Placement::bottom});
    QVERIFY(a->widget()->isVisible());
    QVERIFY(sheet->widget()->isVisible());
    // A bottom sheet stands on the bottom edge, centred.
    const QRect sheetRect = sheet->widget()->geometry();
    // QRect::bottom is top + height - 1. In a navigator 600 high the 200 high sheet starts at 400
    // and its bottom is 599.
    QCOMPARE(sheetRect.bottom(), nav.height() - 1);
    QCOMPARE(sheetRect.x(), (nav.width() - sheetRect.width()) / 2);
    nav.pop();
    nav.pop();
    QVERIFY(home->widget()->isVisible());
    // The home page kept its widgets while hidden.
    QCOMPARE(home->widget()->findChild<QLabel*>()->text(), u"home"_s);
}

void NavigatorTest::barrierAndEscapeDismissPopups_data() {
    QTest::addColumn<bool>("dismissible");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("popped");
    QTest::newRow("click on the barrier") << true << u"barrier"_s << true;
    QTest::newRow("click on the content") << true << u"content"_s << false;
    QTest::newRow("escape") << true << u"escape"_s << true;
    QTest::newRow("not dismissible: barrier") << false << u"barrier"_s << false;
    QTest::newRow("not dismissible: escape") << false << u"escape"_s << false;
}

void NavigatorTest::barrierAndEscapeDismissPopups() {
    QFETCH(bool, dismissible);
    QFETCH(QString, action);
    QFETCH(bool, popped);
    Navigator nav;
    nav.resize(800, 600);
    nav.show();
    QVERIFY(QTest::qWaitForWindowExposed(&nav));
    nav.push(page(u"home"_s), u"/"_s);
    PopupOptions options;
    options.barrierDismissible = dismissible;
    Route* dialog = nav.pushPopup(popupBody(), u"dialog"_s, options);
    // The content's parent is the layer that acts as the barrier around it.
    QWidget* layer = dialog->widget()->parentWidget();
    QSignalSpy finished(dialog, &Route::finished);
    if (action == u"barrier"_s) {
        // A point in the corner of the layer, clear of the 300 by 200 body.
        QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(10, 10));
    } else if (action == u"content"_s) {
        // The middle of the body. A plain QWidget ignores mouse presses, so the event goes on to
        // the layer, which must not take it for a click on the barrier.
        QTest::mouseClick(dialog->widget(), Qt::LeftButton, {}, QPoint(150, 100));
    } else {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : layer, Qt::Key_Escape);
    }
    QCOMPARE(finished.count(), popped ? 1 : 0);
    // Dismissal carries an invalid QVariant, so a listener can tell it from a chosen result such
    // as false.
    if (popped) QVERIFY(!finished.at(0).at(0).isValid());
    QCOMPARE(nav.routes().size(), popped ? 1 : 2);
}

void NavigatorTest::focusReturnsToTheUncoveredPage() {
    Navigator nav;
    nav.resize(600, 400);
    nav.show();
    // A widget gets keyboard focus only in the active window, so the checks on hasFocus depend on
    // this and the wait after it.
    QApplication::setActiveWindow(&nav);
    QVERIFY(QTest::qWaitForWindowActive(&nav));
    auto* home = new QWidget;
    auto* edit = new QLineEdit(home);
    nav.push(home, u"/"_s);
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    nav.pushPopup(popupBody(), u"dialog"_s);
    QVERIFY(!edit->hasFocus());
    nav.pop();
    // No waiting here: focus must be back on the line edit by the time pop returns.
    QVERIFY(edit->hasFocus());
}

// Both lookups start from a label nested in the pop-up's body and climb to the route and navigator
// around it. A widget outside any navigator gives null for both.
void NavigatorTest::lookupFromInsideARoute() {
    Navigator nav;
    nav.push(page(u"home"_s), u"/"_s);
    auto* body = new QWidget;
    auto* inner = new QLabel(body);
    Route* dialog = nav.pushPopup(body, u"dialog"_s);
    QCOMPARE(Navigator::of(inner), &nav);
    QCOMPARE(Navigator::routeOf(inner), dialog);
    QLabel outside;
    QCOMPARE(Navigator::of(&outside), nullptr);
    QCOMPARE(Navigator::routeOf(&outside), nullptr);
}

void NavigatorTest::alertDialogActionsPopWithTheirResult() {
    Navigator nav;
    nav.resize(800, 600);
    nav.show();
    QVERIFY(QTest::qWaitForWindowExposed(&nav));
    auto* home = page(u"home"_s);
    nav.push(home, u"/"_s);
    auto* dialog = new AlertDialog(u"选择要保存的内容"_s, u"这条案例已被删除。"_s);
    dialog->addAction(u"取消"_s, false);
    QPushButton* keep = dialog->addAction(u"我的修改"_s, true, ButtonVariant::filled);
    // The dialog is shown on the navigator that holds the widget passed first, here the home page.
    Route* route = showAlertDialog(home, dialog, u"conflict"_s);
    QVERIFY(route && route->isPopup());
    QCOMPARE(dialog->findChild<QLabel*>(u"alertDialogTitle"_s)->text(), u"选择要保存的内容"_s);
    // Centred, between 280 and 560 wide.
    QVERIFY(dialog->width() >= 280 && dialog->width() <= 560);
    QCOMPARE(dialog->geometry().center().x(), nav.rect().center().x());

    const QString dir = test::screenshotFolder();
    QVERIFY(nav.grab().save(dir + u"/alert-dialog.png"_s));

    QSignalSpy finished(route, &Route::finished);
    QTest::mouseClick(keep, Qt::LeftButton);
    QCOMPARE(finished.count(), 1);
    // The value given to addAction becomes the route's result, so the button added with true
    // finishes it with true.
    QCOMPARE(finished.at(0).at(0), QVariant(true));

    QLabel outside;
    // The label is in no navigator, so there is nowhere to show the dialog and no route comes
    // back.
    QCOMPARE(showAlertDialog(&outside, new AlertDialog(u"标题"_s, u"内容"_s)), nullptr);
}

void NavigatorTest::aiEntryVisibility_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("visible");
    // Steps: "page:<name>", "popup:<name>", "pop", "replaceTop:<name>".
    QTest::newRow("no route") << QStringList{} << false;
    QTest::newRow("home only") << QStringList{u"page:/"_s} << true;
    QTest::newRow("page over home") << QStringList{u"page:/"_s, u"page:detail"_s} << true;
    // A pop-up on top hides the entry, while an ordinary page over home does not.
    QTest::newRow("dialog on top") << QStringList{u"page:/"_s, u"popup:dialog"_s} << false;
    QTest::newRow("dialog closed again") << QStringList{u"page:/"_s, u"popup:dialog"_s, u"pop"_s} << true;
    QTest::newRow("assistant on top") << QStringList{u"page:/"_s, u"page:/ai-assistant"_s} << false;
    // The assistant hides the entry from anywhere in the stack, not just from the top.
    QTest::newRow("page above the assistant")
        << QStringList{u"page:/"_s, u"page:/ai-assistant"_s, u"page:chart"_s} << false;
    // Once replaced, the assistant is no longer in the stack and the entry shows again.
    QTest::newRow("assistant replaced")
        << QStringList{u"page:/"_s, u"page:/ai-assistant"_s, u"replaceTop:chart"_s} << true;
}

void NavigatorTest::aiEntryVisibility() {
    QFETCH(QStringList, steps);
    QFETCH(bool, visible);
    Navigator nav;
    AiEntryNavigatorObserver observer;
    nav.addObserver(&observer);
    for (const QString& step : steps) {
        // Takes all that follows the first colon: "page:/ai-assistant" gives "/ai-assistant", and
        // "pop" gives an empty text that goes unused.
        const QString arg = step.section(u':', 1);
        if (step.startsWith(u"page:"_s)) nav.push(page(arg), arg);
        else if (step.startsWith(u"popup:"_s)) nav.pushPopup(popupBody(), arg);
        else if (step == u"pop"_s) nav.pop();
        else if (step.startsWith(u"replaceTop:"_s)) nav.replace(nav.topRoute(), page(arg), arg);
    }
    QCOMPARE(observer.visible(), visible);
    // The observer is declared after the navigator and so destroyed before it; it is taken off
    // first.
    nav.removeObserver(&observer);
}

void NavigatorTest::aiEntryNotifiesOncePerTurnAndNotAfterDispose() {
    Navigator nav;
    AiEntryNavigatorObserver observer;
    nav.addObserver(&observer);
    QSignalSpy changed(&observer, &AiEntryNavigatorObserver::changed);
    nav.push(page(u"home"_s), u"/"_s);
    nav.push(page(u"a"_s), u"a"_s);
    nav.pop();
    QCOMPARE(changed.count(), 0);  // not inside the turn that changed the stack
    // Two pushes and a pop in one turn come out as a single signal; the extra round of events
    // below shows that no second one follows.
    QTRY_COMPARE(changed.count(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(changed.count(), 1);

    nav.push(page(u"b"_s), u"b"_s);
    // Comes while the signal for b is still waiting, and drops it. The push of c then reaches an
    // observer that is still registered but schedules nothing, so the count stays at 1.
    observer.dispose();
    QCoreApplication::processEvents();
    nav.push(page(u"c"_s), u"c"_s);
    QCoreApplication::processEvents();
    QCOMPARE(changed.count(), 1);
    nav.removeObserver(&observer);
}

void NavigatorTest::diagnosticRouteKinds() {
    DiagnosticMemorySink sink;
    // Set before the navigator exists, so that the very first route is recorded too.
    DiagnosticLog::setInstance(sink.log());
    {
        Navigator nav;
        DiagnosticNavigatorObserver observer;
        nav.addObserver(&observer);
        Route* home = nav.push(page(u"home"_s), u"/"_s);   // 0: the first route
        nav.push(page(u"detail"_s), u"detail"_s);          // 3: a page
        nav.pushPopup(popupBody(), u"dialog"_s);           // 2: a pop-up
        nav.pop();                                         // 3: back on the page
        nav.pop();                                         // 0: back home
        Route* chat = nav.push(page(u"chat"_s), u"/ai-assistant"_s);  // 1: the assistant
        nav.replace(chat, page(u"chart"_s), u"chart"_s);   // 3: replaced by a page
        nav.removeRoute(nav.topRoute());                   // removals are not reported
        QVERIFY(home->isFirst());
        nav.removeObserver(&observer);
    }
    // Eight changes were made but seven records are expected, since the removal adds none. They
    // may arrive late, hence the wait.
    QTRY_COMPARE(sink.records("route").size(), 7);
    QList<int> kinds;
    for (const OrderedJson& r : sink.records("route")) kinds << r["value"].get<int>();
    // Each number describes the route on top after a change, not the one that left: closing the
    // dialog records 3 for the page below it.
    QCOMPARE(kinds, (QList<int>{0, 3, 2, 3, 0, 1, 3}));
    // The log belongs to the local sink, so it must be unset before the sink goes out of scope.
    DiagnosticLog::setInstance(nullptr);
}

QIWU_TEST_MAIN(NavigatorTest)
#include "navigator_test.moc"
