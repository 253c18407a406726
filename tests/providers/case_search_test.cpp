// The debounced search text of the case lists, on a clock the test moves.
#include "providers/case_search.h"

#include <QtTest>

#include "support/test_registry.h"

#include "support/manual_timer_source.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

namespace {

struct Fixture {
    std::shared_ptr<ManualTimerSource> clock = std::make_shared<ManualTimerSource>();
    ProviderContainer container{
        {liuyaoSearchProvider.overrideWith([c = clock] { return std::make_unique<CaseSearch>(c); })}};
    QObject list;
    QStringList seen;  // what the list was told, in order

    Fixture() {
        container.watch(liuyaoSearchProvider, &list, [this](const QString& text) { seen.push_back(text); });
    }
    CaseSearch* search() { return container.notifier(liuyaoSearchProvider); }
    // Moves the clock on and lets the container tell its watchers.
    void advance(qint64 ms) {
        clock->advance(ms);
        QCoreApplication::processEvents();
    }
};

}  // namespace

class CaseSearchTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void burstOfTypingUpdatesOnce();
    void clearingAppliesAtOnce();
};

// Three keystrokes 60 ms apart: the list hears of the last text once, 100 ms
// after it.
void CaseSearchTest::burstOfTypingUpdatesOnce() {
    Fixture f;
    QCOMPARE(f.container.read(liuyaoSearchProvider), QString());
    f.search()->search(u"甲"_s);
    f.advance(60);
    f.search()->search(u"甲子"_s);
    f.advance(60);
    f.search()->search(u"甲子日"_s);
    f.advance(99);
    QVERIFY(f.seen.isEmpty());
    f.advance(1);
    QCOMPARE(f.seen, QStringList{u"甲子日"_s});
    f.advance(1000);
    QCOMPARE(f.seen, QStringList{u"甲子日"_s});
}

void CaseSearchTest::clearingAppliesAtOnce() {
    Fixture f;
    f.search()->search(u"乾"_s);
    f.advance(100);
    f.search()->search(u"乾为"_s);  // still waiting when the field is cleared
    f.search()->search(QString());
    QCOMPARE(f.container.read(liuyaoSearchProvider), QString());
    f.advance(1000);
    QCOMPARE(f.seen, (QStringList{u"乾"_s, QString()}));
    QCOMPARE(f.clock->activeCount(), 0);
}

QIWU_TEST_GUILESS_MAIN(CaseSearchTest)
#include "case_search_test.moc"
