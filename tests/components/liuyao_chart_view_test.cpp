// The liuyao chart view and its parts: what snapshot reads from a chart map
// and refuses, the cells and terms of the table, the line width and shrinking
// of the fitted chart, the line bar's taps, and the image drawn off screen.
#include "components/liuyao_chart_view.h"

#include <QLabel>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"

#include "components/chart_meaning.h"
#include "components/fitted_liuyao_chart.h"
#include "components/theme.h"
#include "components/yao_widget.h"
#include "service/ai_chart.h"
#include "service/ai_liuyao.h"
#include "service/liuyao_glossary.h"
#include "pages/page_test_support.h"
#include "support/screenshots.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;
using test::click;

namespace {

const QDateTime kCastAtNoon(QDate(2000, 1, 1), QTime(12, 0), Qt::LocalTime);  // a 戊午 day of the 丙子 month

// 天风姤 changing into 乾为天: the bottom line moves (laoyin).
OrderedJson gouChart() { return AiLiuyao().fromCountsJson({0, 1, 1, 1, 1, 1}, kCastAtNoon); }

QString shown(LiuyaoChartTable* table, const QString& name) {
    QWidget* cell = table->cell(name);
    if (auto* text = qobject_cast<MeaningText*>(cell)) return text->text();
    if (auto* label = qobject_cast<QLabel*>(cell)) return label->text();
    return cell ? u"<widget>"_s : u"<none>"_s;
}

QList<GlossaryTerm> termsOf(LiuyaoChartTable* table, const QString& name) {
    auto* text = qobject_cast<MeaningText*>(table->cell(name));
    return text && text->options().terms ? *text->options().terms : QList<GlossaryTerm>{};
}


}  // namespace

class LiuyaoChartViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Theme::apply(Theme::light()); }

    void snapshotShowsTheChart();
    void linesCarryTheirTerms();
    void stillChartLeavesTheChangedColumnEmpty();
    void titleFallsBackToPalaceAndName();
    void snapshotRefusesBadMaps_data();
    void snapshotRefusesBadMaps();
    void roleCellsKeepOneWidth();
    void lineWidthFollowsTheOffer_data();
    void lineWidthFollowsTheOffer();
    void lineBarTaps();
    void imageInBothThemes();
};

void LiuyaoChartViewTest::snapshotShowsTheChart() {
    const auto view = LiuyaoChartView::snapshot(AiChart(gouChart()));
    LiuyaoChartTable* t = view->table();
    QCOMPARE(shown(t, u"liuyao-heading-month"_s), u"[丙子月  戊午日]"_s);
    QCOMPARE(shown(t, u"liuyao-heading-void"_s), u"[旬空：子丑]"_s);
    QCOMPARE(shown(t, u"liuyao-title-spirits"_s), u"六神"_s);
    QCOMPARE(shown(t, u"liuyao-title-hidden"_s), u"藏伏"_s);
    QCOMPARE(shown(t, u"liuyao-title-original"_s), u"乾宫:天风姤"_s);
    QCOMPARE(shown(t, u"liuyao-title-changed"_s), u"乾宫:乾为天(六冲)"_s);
    // 戊 day: spirits from 勾陈 at the bottom; 世 on line 1, 应 on line 4.
    QStringList spirits, originals, roles, hidden, changed;
    for (int p = 6; p >= 1; --p) {
        const QString at = QString::number(p);
        spirits << shown(t, u"liuyao-spirit-"_s + at);
        originals << shown(t, u"liuyao-original-"_s + at);
        roles << shown(t, u"liuyao-role-"_s + at);
        hidden << shown(t, u"liuyao-hidden-"_s + at);
        changed << shown(t, u"liuyao-changed-"_s + at);
    }
    QCOMPARE(spirits, (QStringList{u"朱雀"_s, u"青龙"_s, u"玄武"_s, u"白虎"_s, u"螣蛇"_s, u"勾陈"_s}));
    QCOMPARE(originals, (QStringList{u"父母戌土"_s, u"兄弟申金"_s, u"官鬼午火"_s, u"兄弟酉金"_s, u"子孙亥水"_s,
                                     u"父母丑土"_s}));
    QCOMPARE(roles, (QStringList{QString(), QString(), u"应"_s, QString(), QString(), u"世"_s}));
    QCOMPARE(hidden, (QStringList{QString(), QString(), QString(), u"父母辰土"_s, u"妻财寅木"_s, u"子孙子水"_s}));
    QCOMPARE(changed, (QStringList{u"父母戌土"_s, u"兄弟申金"_s, u"官鬼午火"_s, u"父母辰土"_s, u"妻财寅木"_s,
                                   u"子孙子水"_s}));
    // Only the bottom line moves: laoyin, a cross; its changed bar is yang.
    QVERIFY(t->cell(u"liuyao-moving-1"_s));
    for (int p = 2; p <= 6; ++p) QVERIFY(!t->cell(u"liuyao-moving-"_s + QString::number(p)));
    auto* bar = qobject_cast<YaoWidget*>(t->cell(u"liuyao-bar-1"_s));
    auto* changedBar = qobject_cast<YaoWidget*>(t->cell(u"liuyao-changed-bar-1"_s));
    QVERIFY(bar && changedBar);
    QCOMPARE(bar->type(), YaoType::laoyin);
    QCOMPARE(changedBar->type(), YaoType::shaoyang);
    QVERIFY(bar->isInChart() && !bar->isTappable());
}

// The main line under the main pair (巽 below 乾 above), the changed line as a
// changed line (no element term) under the changed pair, the hidden line
// under the palace's pure hexagram without position, 世 with its role terms.
void LiuyaoChartViewTest::linesCarryTheirTerms() {
    const auto view = LiuyaoChartView::snapshot(AiChart(gouChart()));
    LiuyaoChartTable* t = view->table();
    QCOMPARE(termsOf(t, u"liuyao-original-1"_s), liuyao_glossary::liuyaoLineGlossaryTerms(u"父母丑土"_s, u"乾巽"_s, 1));
    QCOMPARE(termsOf(t, u"liuyao-changed-1"_s),
             liuyao_glossary::liuyaoLineGlossaryTerms(u"子孙子水"_s, u"乾乾"_s, 1, true));
    QCOMPARE(termsOf(t, u"liuyao-hidden-1"_s),
             liuyao_glossary::liuyaoLineGlossaryTerms(u"子孙子水"_s, u"乾乾"_s, 1, false, true));
    QCOMPARE(termsOf(t, u"liuyao-role-1"_s), liuyao_glossary::liuyaoRoleGlossaryTerms(u"世"_s, 1));
    // Spirits and titles are matched in the chart's categories instead.
    auto* spirit = qobject_cast<MeaningText*>(t->cell(u"liuyao-spirit-1"_s));
    QVERIFY(!spirit->options().terms);
    QVERIFY(spirit->options().categories.contains(u"六神"_s));
    QVERIFY(!qobject_cast<MeaningText*>(t->cell(u"liuyao-title-spirits"_s)));  // plain text
}

void LiuyaoChartViewTest::stillChartLeavesTheChangedColumnEmpty() {
    const auto view = LiuyaoChartView::snapshot(AiChart(AiLiuyao().fromCountsJson({1, 1, 1, 1, 1, 1}, kCastAtNoon)));
    LiuyaoChartTable* t = view->table();
    QCOMPARE(shown(t, u"liuyao-title-changed"_s), QString());
    for (int p = 1; p <= 6; ++p) {
        QVERIFY(!t->cell(u"liuyao-changed-bar-"_s + QString::number(p)));
        QVERIFY(!t->cell(u"liuyao-moving-"_s + QString::number(p)));
    }
    // The empty column still takes the remaining width.
    view->toImage(900);
    auto* voidCell = t->cell(u"liuyao-heading-void"_s);
    QVERIFY(voidCell->mapTo(t, QPoint(0, 0)).x() < 450);
    QCOMPARE(t->width(), 900);
}

void LiuyaoChartViewTest::titleFallsBackToPalaceAndName() {
    OrderedJson chart = gouChart();
    chart.erase("originalTitle");
    chart.erase("changedTitle");
    const auto view = LiuyaoChartView::snapshot(AiChart(chart));
    QCOMPARE(shown(view->table(), u"liuyao-title-original"_s), u"乾宫:天风姤"_s);
    QCOMPARE(shown(view->table(), u"liuyao-title-changed"_s), u"乾为天"_s);
    // The palace still gives the hidden lines their pure hexagram.
    QCOMPARE(termsOf(view->table(), u"liuyao-hidden-1"_s),
             liuyao_glossary::liuyaoLineGlossaryTerms(u"子孙子水"_s, u"乾乾"_s, 1, false, true));
}

void LiuyaoChartViewTest::snapshotRefusesBadMaps_data() {
    QTest::addColumn<QString>("change");  // key=value JSON, or -key to remove
    QTest::addColumn<int>("kind");
    const int type = int(AiChartError::Kind::Type), argument = int(AiChartError::Kind::Argument);
    QTest::newRow("month missing") << u"-month"_s << type;
    QTest::newRow("day missing") << u"-day"_s << type;
    QTest::newRow("void missing") << u"-void"_s << type;
    QTest::newRow("month a number") << u"month=3"_s << type;
    QTest::newRow("lines not a list") << u"linesBottomToTop={}"_s << type;
    QTest::newRow("five lines") << u"linesBottomToTop=[{},{},{},{},{}]"_s << argument;
}

void LiuyaoChartViewTest::snapshotRefusesBadMaps() {
    QFETCH(QString, change);
    QFETCH(int, kind);
    OrderedJson chart = gouChart();
    if (change.startsWith(u'-')) {
        chart.erase(change.mid(1).toStdString());
    } else {
        const auto parts = change.split(u'=');
        chart[parts[0].toStdString()] = OrderedJson::parse(parts[1].toStdString());
    }
    try {
        LiuyaoChartView::snapshot(AiChart(chart));
        QFAIL("snapshot made a view");
    } catch (const AiChartError& e) {
        QCOMPARE(int(e.kind()), kind);
    }
}

// Rows with 世, 应 or neither put their moving marks in one column.
void LiuyaoChartViewTest::roleCellsKeepOneWidth() {
    const auto view = LiuyaoChartView::snapshot(AiChart(AiLiuyao().fromCountsJson({0, 3, 0, 3, 0, 3}, kCastAtNoon)));
    view->toImage(700);
    LiuyaoChartTable* t = view->table();
    QSet<int> markColumns;
    for (int p = 1; p <= 6; ++p) markColumns.insert(t->cell(u"liuyao-moving-"_s + QString::number(p))->mapTo(t, QPoint()).x());
    QCOMPARE(markColumns.size(), 1);
}

void LiuyaoChartViewTest::lineWidthFollowsTheOffer_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<double>("lineWidth");
    QTest::newRow("430: the least") << 430 << 30.0;
    QTest::newRow("600") << 600 << (600 - 40) / 13.0;
    QTest::newRow("400: the least") << 400 << 30.0;
    QTest::newRow("1340: the most") << 1340 << 100.0;
    QTest::newRow("2000: the most") << 2000 << 100.0;
}

void LiuyaoChartViewTest::lineWidthFollowsTheOffer() {
    QFETCH(int, width);
    QFETCH(double, lineWidth);
    QCOMPARE(FittedLiuyaoChart::lineWidthFor(width), lineWidth);
    const auto view = LiuyaoChartView::snapshot(AiChart(gouChart()));
    const QImage image = view->toImage(width);
    QCOMPARE(image.width(), width);
    QCOMPARE(view->chart()->lineWidth(), lineWidth);
    // The table never grows, and shrinks until it fits.
    QVERIFY(view->chart()->scale() <= 1.0);
    QVERIFY(view->table()->width() <= std::max(width, view->table()->sizeHint().width()));
    QVERIFY(view->table()->sizeHint().width() <= width);
    auto* bar = qobject_cast<YaoWidget*>(view->table()->cell(u"liuyao-bar-1"_s));
    QCOMPARE(bar->barWidth(), lineWidth * view->chart()->scale());
}

void LiuyaoChartViewTest::lineBarTaps() {
    QList<YaoType> handed;
    YaoWidget bar(YaoType::shaoyin, 120, false, false, [&](YaoType t) { handed.append(t); });
    bar.resize(bar.sizeHint());
    // The owner sets each handed type back, as the casting input does.
    for (int i = 0; i < 4; ++i) {
        click(&bar);
        bar.setType(handed.last());
    }
    QCOMPARE(handed, (QList<YaoType>{YaoType::shaoyang, YaoType::laoyang, YaoType::laoyin, YaoType::shaoyin}));
    QCOMPARE(bar.sizeHint().width(), 120 + YaoWidget::kMarkSize);

    bar.setReadOnly(true);
    click(&bar);
    QCOMPARE(handed.size(), 4);

    YaoWidget inChart(YaoType::laoyang, 40, true, false, [&](YaoType t) { handed.append(t); });
    inChart.resize(inChart.sizeHint());
    click(&inChart);
    QCOMPARE(handed.size(), 4);
    QCOMPARE(inChart.sizeHint().width(), 40);  // no moving mark in a chart
}

void LiuyaoChartViewTest::imageInBothThemes() {
    QTemporaryDir dir;
    for (const bool dark : {false, true}) {
        Theme::apply(dark ? Theme::dark() : Theme::light());
        const auto view = LiuyaoChartView::snapshot(AiChart(AiLiuyao().fromCountsJson({0, 1, 3, 2, 1, 2}, kCastAtNoon)));
        for (const int width : {1280, 400}) {
            const QImage image = view->toImage(width, 2.0);
            QCOMPARE(image.size(), QSize(width * 2, image.height()));
            QVERIFY(image.height() > 200);
            // Something is drawn on the surface.
            QVERIFY(image.pixelColor(image.width() / 2, image.height() / 2) != QColor() );
            const QString name = u"liuyao-chart-view-%1-%2.png"_s.arg(dark ? u"dark"_s : u"light"_s).arg(width);
            QVERIFY(image.save(test::screenshotPath(dir, name)));
        }
    }
    Theme::apply(Theme::light());
}

QIWU_TEST_MAIN(LiuyaoChartViewTest)
#include "liuyao_chart_view_test.moc"
