// The floating AI entry: where it rests and docks, when it hides, the chat it
// opens with the shared draft, and a drag with the mouse.
#include "components/global_ai_entry.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QtTest>

#include "support/test_registry.h"

#include "support/manual_timer_source.h"
#include "support/screenshots.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

// A window with the root navigator inside the entry; the chat it opens is a
// plain editor over the shared draft.
struct EntryWindow {
    std::shared_ptr<ManualTimerSource> clock = std::make_shared<ManualTimerSource>();
    bool reduce = false;
    int chatsBuilt = 0;
    Navigator* navigator = new Navigator;
    AiEntryNavigatorObserver observer;
    GlobalAiEntry* entry;

    explicit EntryWindow(QSize size = {800, 600}) {
        navigator->addObserver(&observer);
        GlobalAiEntryOptions options;
        options.timers = clock;
        options.reduceMotion = [this] { return reduce; };
        options.chatPage = [this](QTextDocument* draft) {
            ++chatsBuilt;
            auto* editor = new QPlainTextEdit;
            editor->setObjectName(u"chatDraft"_s);
            editor->setDocument(draft);
            return editor;
        };
        entry = new GlobalAiEntry(navigator, &observer, std::move(options));
        entry->resize(size);
        navigator->push(new QLabel(u"home"_s), u"/"_s);
        entry->show();
        QTRY_VERIFY(entry->entryShown());
    }
    ~EntryWindow() {
        observer.dispose();
        navigator->removeObserver(&observer);
        delete entry;
    }

    QPlainTextEdit* chatEditor() const {
        Route* top = navigator->topRoute();
        return top ? top->widget()->findChild<QPlainTextEdit*>(u"chatDraft"_s) : nullptr;
    }
};

}  // namespace

class GlobalAiEntryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void docking_data();
    void docking();
    void restingPlaceFollowsTheFreeHeight();
    void hiddenUnderPopupsAndOnTheChatRoute();
    void opensTheChatOnceWithTheSharedDraft();
    void windowGoesWhileTheChatShrinksBack();
    void dragDocksAtTheNearerEdge();
};

void GlobalAiEntryTest::docking_data() {
    QTest::addColumn<QSize>("area");
    QTest::addColumn<QPointF>("drop");
    QTest::addColumn<bool>("right");
    QTest::addColumn<double>("fraction");
    // Centre exactly at the middle (374 + 26 = 400 = 800 / 2) docks right.
    QTest::newRow("centre at W/2") << QSize(800, 600) << QPointF(374, 8) << true << 0.0;
    QTest::newRow("just left of W/2") << QSize(800, 600) << QPointF(373, 540) << false << 1.0;
    QTest::newRow("halfway down") << QSize(800, 600) << QPointF(100, 274) << false << 0.5;
    // No free height (maxTop = minTop): the fraction is 0, not a division by zero.
    QTest::newRow("no free height") << QSize(800, 60) << QPointF(700, 30) << true << 0.0;
    // Narrower than the button and its margins: it stays at the left margin.
    QTest::newRow("narrow window") << QSize(60, 600) << QPointF(40, 8) << true << 0.0;
}

void GlobalAiEntryTest::docking() {
    QFETCH(QSize, area);
    QFETCH(QPointF, drop);
    QFETCH(bool, right);
    QFETCH(double, fraction);
    const AiEntryGeometry g(area);
    const AiEntryGeometry::Dock dock = g.dockFor(drop);
    QCOMPARE(dock.right, right);
    QCOMPARE(dock.fraction, fraction);
    if (area.width() < 52 + 16) {
        QCOMPARE(g.maxLeft, g.minLeft);
        QCOMPARE(g.resting(true, 0).x(), 8.0);
    }
}

void GlobalAiEntryTest::restingPlaceFollowsTheFreeHeight() {
    EntryWindow w;
    // Default: right edge at 65 % of the free height.
    QCOMPARE(w.entry->button()->pos(), QPoint(800 - 52 - 8, qRound(8 + (600 - 52 - 16) * 0.65)));
    // A keyboard covering 200 pixels keeps the same relative height.
    w.entry->setViewInsets({}, 200);
    w.clock->advance(300);
    QCOMPARE(w.entry->button()->pos(), QPoint(800 - 52 - 8, qRound(8 + (600 - 200 - 52 - 16) * 0.65)));
    w.entry->setViewInsets({}, 0);
    w.entry->resize(500, 400);
    QCOMPARE(w.entry->button()->pos(), QPoint(500 - 52 - 8, qRound(8 + (400 - 52 - 16) * 0.65)));
}

void GlobalAiEntryTest::hiddenUnderPopupsAndOnTheChatRoute() {
    EntryWindow w;
    w.navigator->pushPopup(new QLabel(u"dialog"_s), u"dialog"_s);
    QTRY_VERIFY(!w.entry->entryShown());
    w.navigator->pop();
    QTRY_VERIFY(w.entry->entryShown());
    // A chat opened elsewhere (a case's button) hides it, also below other pages.
    w.navigator->push(new QLabel(u"chat"_s), QString::fromLatin1(kAiAssistantRoute));
    w.navigator->push(new QLabel(u"chart"_s), u"chart"_s);
    QTRY_VERIFY(!w.entry->entryShown());
    w.entry->open();
    QCOMPARE(w.chatsBuilt, 0);
    w.navigator->pop();
    w.navigator->pop();
    QTRY_VERIFY(w.entry->entryShown());
}

void GlobalAiEntryTest::opensTheChatOnceWithTheSharedDraft() {
    for (bool reduce : {false, true}) {
        EntryWindow w;
        w.reduce = reduce;
        // The draft is made by the first chat, not with the window.
        QVERIFY(!w.entry->findChild<QTextDocument*>());
        QTest::mouseClick(w.entry->button(), Qt::LeftButton);
        QCOMPARE(w.chatsBuilt, 1);
        QCOMPARE(w.navigator->topRoute()->name(), QString::fromLatin1(kAiAssistantRoute));
        QVERIFY(!w.entry->entryShown());
        w.entry->open();  // a second tap during the opening does nothing
        QCOMPARE(w.chatsBuilt, 1);
        auto* transition = w.navigator->topRoute()->widget();
        QCOMPARE(transition->objectName(), u"ai-entry-transition"_s);
        // Mid-way the chat is clipped to less than the whole area; reduced
        // motion shows it whole at once.
        w.clock->advance(160);
        QCOMPARE(transition->mask().isEmpty(), reduce);
        w.clock->advance(400);
        QVERIFY(transition->mask().isEmpty());

        w.chatEditor()->setPlainText(u"未发送的问题"_s);
        w.navigator->pop();
        if (!reduce) {
            QTest::qWait(0);
            QVERIFY(!w.entry->entryShown());  // still shrinking back into its place
            w.clock->advance(300);
        }
        QTRY_VERIFY(w.entry->entryShown());
        w.entry->open();
        QCOMPARE(w.chatEditor()->toPlainText(), u"未发送的问题"_s);
        w.navigator->pop();
    }
}

// The window may go while a chat shrinks back into the button: nothing of
// the entry is left running on the clock afterwards.
void GlobalAiEntryTest::windowGoesWhileTheChatShrinksBack() {
    std::shared_ptr<ManualTimerSource> clock;
    {
        EntryWindow w;
        clock = w.clock;
        QTest::mouseClick(w.entry->button(), Qt::LeftButton);
        clock->advance(400);
        w.navigator->pop();
        QTest::qWait(0);
        QVERIFY(!w.entry->entryShown());  // still shrinking back
    }
    QCOMPARE(clock->activeCount(), 0);
    clock->advance(300);
}

void GlobalAiEntryTest::dragDocksAtTheNearerEdge() {
    EntryWindow w;
    QWidget* button = w.entry->button();
    const QPoint start = button->rect().center();
    QTest::mousePress(button, Qt::LeftButton, {}, start);
    // Move the button to the left half, a quarter of the way down.
    const QPoint target(100 + 26, 8 + (600 - 68) / 4 + 26);
    const QPoint delta = target - button->geometry().center();
    const QPointF globalStart = button->mapToGlobal(QPointF(start));
    for (int i = 1; i <= 4; ++i) {
        // The pointer's global position moves; the button follows under it.
        QMouseEvent move(QEvent::MouseMove, QPointF(start), globalStart + QPointF(delta * i / 4), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(button, &move);
    }
    QTest::mouseRelease(button, Qt::LeftButton, {}, start);
    QCOMPARE(w.chatsBuilt, 0);  // a drag is not a tap
    QVERIFY(!w.entry->dockedRight());
    QVERIFY(qAbs(w.entry->verticalFraction() - 0.25) < 0.01);
    w.clock->advance(300);
    QCOMPARE(button->pos().x(), 8);
}

QIWU_TEST_MAIN(GlobalAiEntryTest)
#include "global_ai_entry_test.moc"
