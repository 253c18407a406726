// The four-pillar table: what each cell shows and explains, the gender cell,
// the red gods row, and its look with an open explanation in both themes.
#include "components/bazi_pillars.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include "support/test_registry.h"

#include "components/chart_meaning.h"
#include "components/chart_meaning_internal.h"
#include "components/theme.h"
#include "support/screenshots.h"
#include "components/vek_card.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

// 甲子 丙寅 甲午 庚午, a male chart: the day stem is 甲.
const QStringList kPillars{u"甲子"_s, u"丙寅"_s, u"甲午"_s, u"庚午"_s};
const QStringList kStemGods{u"比肩"_s, u"食神"_s, u"比肩"_s, u"七杀"_s};
const QStringList kBranchGods{u"正印"_s, u"比肩"_s, u"伤官"_s, u"伤官"_s};

QString shown(BaziPillars& p, const QString& kind, int column) {
    QWidget* cell = p.cell(kind, column);
    if (auto* text = qobject_cast<MeaningText*>(cell)) return text->text();
    if (auto* label = qobject_cast<QLabel*>(cell)) return label->text();
    return QString();
}

QString titles(const QList<GlossaryLine>& lines) {
    QStringList out;
    for (const GlossaryLine& line : lines) out.append(line.title);
    return out.join(u'|');
}

QList<GlossaryLine> explained(BaziPillars& p, const QString& kind, int column) {
    auto* text = qobject_cast<MeaningText*>(p.cell(kind, column));
    if (!text) return {};
    const auto glossary = ChartGlossary::instance();
    return glossary->resolve(text->currentTerms(*glossary), ChartDomain::bazi);
}

}  // namespace

class BaziPillarsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        Theme::apply(Theme::light());
        const auto loading = ChartGlossary::load();
        QTRY_VERIFY_WITH_TIMEOUT(loading.isFinished(), 10000);
        QVERIFY(ChartGlossary::instance());
    }

    void cellsShowThePillars();
    void cellsExplainTheirPillar();
    void genderCellWithAndWithoutCallback();
    void lookWithAnOpenCard();
};

void BaziPillarsTest::cellsShowThePillars() {
    BaziPillars p(kPillars, kStemGods, kBranchGods, 1);
    QStringList rows;
    for (const QString& kind : {u"gods"_s, u"stems"_s, u"branches"_s, u"branchGods"_s}) {
        QStringList cells;
        for (int i = 0; i < 4; ++i) cells.append(shown(p, kind, i));
        rows.append(cells.join(u' '));
    }
    // The day column of the first row shows the gender, never the day stem's 比肩.
    QCOMPARE(rows, QStringList({u"比肩 食神 男 七杀"_s, u"甲 丙 甲 庚"_s, u"子 寅 午 午"_s, u"正印 比肩 伤官 伤官"_s}));
    BaziPillars female(kPillars, kStemGods, kBranchGods, 0);
    QCOMPARE(shown(female, u"gods"_s, 2), u"女"_s);
}

void BaziPillarsTest::cellsExplainTheirPillar() {
    BaziPillars p(kPillars, kStemGods, kBranchGods, 1);
    p.show();
    // A stem and its branch explain the whole pillar: ten gods merged where
    // they share an entry, the hidden stems, na yin and life stage.
    const QString month = u"丙食神（天干十神）、丙食神（藏干十神）|丙|寅|寅·比肩（地支十神）、甲比肩（藏干十神）|"
                          u"甲（藏干）|丙（藏干）|己（藏干）|己正财（藏干十神）|丙寅炉中火|临官"_s;
    QCOMPARE(titles(explained(p, u"stems"_s, 1)), month);
    QCOMPARE(titles(explained(p, u"branches"_s, 1)), month);
    QCOMPARE(titles(explained(p, u"gods"_s, 3)), u"庚七杀（天干十神）"_s);
    QCOMPARE(titles(explained(p, u"branchGods"_s, 0)), u"子·正印（地支十神）"_s);

    // Every cell registers with the table's own bazi scope.
    QCOMPARE(p.scope()->texts().size(), 16);
    QVERIFY(p.scope()->isBazi());
    for (MeaningText* text : p.scope()->texts()) {
        QCOMPARE(text->isTappable(), text->objectName() != u"bazi-gods-2"_s);
    }

    // The gods row is red except in the day column.
    const QColor red(0xF4, 0x43, 0x36);
    auto* yearGod = qobject_cast<MeaningText*>(p.cell(u"gods"_s, 0));
    QCOMPARE(yearGod->label()->palette().color(QPalette::WindowText), red);
    auto* dayGender = qobject_cast<MeaningText*>(p.cell(u"gods"_s, 2));
    QVERIFY(dayGender->label()->palette().color(QPalette::WindowText) != red);
    QCOMPARE(yearGod->label()->font().weight(), QFont::Bold);

    // Inside a chart panel's bazi scope the table's labels serve that scope.
    auto* table = new BaziPillars(kPillars, kStemGods, kBranchGods, 1);
    ChartMeaningScope panel(table, true);
    panel.show();
    QCOMPARE(table->scope()->servingScope(), &panel);
    QCOMPARE(panel.texts().size(), 16);
}

void BaziPillarsTest::genderCellWithAndWithoutCallback() {
    int taps = 0;
    BaziPillars p(kPillars, kStemGods, kBranchGods, 1, [&taps] { ++taps; });
    p.resize(400, 160);
    p.show();
    QVERIFY(QTest::qWaitForWindowExposed(&p));
    QWidget* gender = p.cell(u"gods"_s, 2);
    QVERIFY(!qobject_cast<MeaningText*>(gender));
    QCOMPARE(static_cast<QLabel*>(gender)->text(), u"男"_s);
    QTest::mouseClick(gender, Qt::LeftButton);
    QCOMPARE(taps, 1);
    QVERIFY(!p.scope()->card());
    QCOMPARE(p.scope()->texts().size(), 15);
    // The other three of the row stay red.
    auto* hourGod = qobject_cast<MeaningText*>(p.cell(u"gods"_s, 3));
    QCOMPARE(hourGod->label()->palette().color(QPalette::WindowText), QColor(0xF4, 0x43, 0x36));
    QVERIFY(static_cast<QLabel*>(gender)->palette().color(QPalette::WindowText) != QColor(0xF4, 0x43, 0x36));
}

void BaziPillarsTest::lookWithAnOpenCard() {
    QTemporaryDir dir;
    for (bool dark : {false, true}) {
        Theme::apply(dark ? Theme::dark() : Theme::light());
        QWidget window;
        window.setAutoFillBackground(true);
        window.resize(520, 640);
        auto* layout = new QVBoxLayout(&window);
        auto* pillars = new BaziPillars(kPillars, kStemGods, kBranchGods, 1, [] {});
        layout->addWidget(new VekCard(pillars, QMargins(16, 16, 16, 16)));
        layout->addStretch();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(pillars->cell(u"stems"_s, 1), Qt::LeftButton);
        QTRY_VERIFY(pillars->scope()->card());
        QCoreApplication::processEvents();
        const QString path = test::screenshotPath(dir, dark ? u"bazi-pillars-dark.png"_s : u"bazi-pillars-light.png"_s);
        QVERIFY(window.grab().save(path));
        qInfo().noquote() << "screenshot" << path;
    }
    Theme::apply(Theme::light());
}

QIWU_TEST_MAIN(BaziPillarsTest)
#include "bazi_pillars_test.moc"
