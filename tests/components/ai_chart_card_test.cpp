// The chat's chart card: its lines for bazi and liuyao charts, the chips for
// saved and unsaved charts, disabled chips without callbacks, the title row,
// and its look in both themes.
#include "components/ai_chart_card.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include "support/test_registry.h"

#include "components/chip.h"
#include "components/list_tile.h"
#include "components/theme.h"
#include "support/screenshots.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

OrderedJson baziCardChart() {
    OrderedJson chart;
    chart["kind"] = "bazi";
    chart["time"] = "1990-05-17T08:05:00.000";
    chart["gender"] = 1;
    chart["name"] = "张三";
    chart["isSolar"] = true;
    // The solar time is 16 minutes before the clock time: longitude 116 lies four degrees west of
    // the 120° meridian of China's standard time, at four minutes a degree.
    chart["solarTime"] = "1990-05-17T07:49:00.000";
    chart["isLunar"] = false;
    chart["longitude"] = 116.0;
    chart["region"] = "北京";
    chart["pillars"] = {"庚午", "辛巳", "丁亥", "甲辰"};
    chart["recordId"] = 1700000000000000;
    return chart;
}

OrderedJson liuyaoCardChart() {
    OrderedJson lines = OrderedJson::array();
    for (int p = 1; p <= 6; ++p) {
        // Position 1 is the bottom line and the only moving one, a laoyin that turns whole. That
        // fits 天风姤 changing into 乾为天, and the card names it 初爻.
        lines.push_back({{"position", p}, {"type", p == 1 ? "laoyin" : "shaoyang"}, {"moving", p == 1}});
    }
    OrderedJson chart;
    chart["kind"] = "liuyao";
    chart["time"] = "2024-03-01T08:05:09.000";
    chart["month"] = "丙寅";
    chart["day"] = "丁卯";
    chart["original"] = "天风姤";
    chart["changed"] = "乾为天";
    chart["linesBottomToTop"] = lines;
    chart["recordId"] = 1700000000000000;
    chart["question"] = "问工作";
    return chart;
}

// The chart with `key` set to `value`, or removed for null.
OrderedJson with(OrderedJson chart, const char* key, OrderedJson value) {
    // The chart is taken by value, so calls can be nested and the caller's chart stays as it was.
    // Because null means removal, this helper can't set a key to a JSON null.
    if (value.is_null()) chart.erase(key);
    else chart[key] = std::move(value);
    return chart;
}

AiChartCard::Actions allActions(int* analyze = nullptr, int* save = nullptr, int* open = nullptr) {
    // All three callbacks are set even when no counter is given; they then do nothing. That
    // matters because the card enables its chips by whether a callback exists. Counters are held
    // by pointer and must outlive the card.
    return {[analyze] { if (analyze) ++*analyze; }, [save] { if (save) ++*save; }, [open] { if (open) ++*open; }};
}

QString text(const AiChartCard& card, const QString& name) {
    auto* label = card.findChild<QLabel*>(name);
    // "-" stands for a label that does not exist, so the expected "-" in the tables means the card
    // left that line out.
    return label ? label->text() : u"-"_s;
}

// "label" for an enabled chip, "(label)" for a disabled one, in row order.
QString chips(const AiChartCard& card, const QString& row) {
    // A missing row gives "-", while a row that exists without chips gives an empty string, so the
    // two can't be confused.
    auto* container = card.findChild<QWidget*>(row);
    if (!container) return u"-"_s;
    QStringList out;
    for (Chip* chip : container->findChildren<Chip*>()) {
        out.append(chip->isEnabled() ? chip->text() : u'(' + chip->text() + u')');
    }
    return out.join(u' ');
}

}  // namespace

class AiChartCardTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Theme::apply(Theme::light()); }
    void lines_data();
    void lines();
    void actionChips_data();
    void actionChips();
    void chipsAndTitleCallBack();
    void lookInBothThemes();
};

void AiChartCardTest::lines_data() {
    QTest::addColumn<OrderedJson>("chart");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("solar");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("tags");

    QTest::newRow("bazi with true solar time")
        << baziCardChart() << u"张三"_s << u"1990-05-17 08:05 · 男 · 公历"_s << u"真太阳时 1990-05-17 07:49 · 北京"_s
        << u"庚午 辛巳 丁亥 甲辰"_s << u"-"_s;
    // An empty region drops the separator along with the place, leaving the bare solar time.
    QTest::newRow("bazi woman, no region")
        << with(with(baziCardChart(), "gender", 0), "region", "") << u"张三"_s << u"1990-05-17 08:05 · 女 · 公历"_s
        << u"真太阳时 1990-05-17 07:49"_s << u"庚午 辛巳 丁亥 甲辰"_s << u"-"_s;
    // The solar line needs both the flag and the time: here the flag is set but the time is
    // missing, and in the next row it is the other way round. Either way the line is left out.
    QTest::newRow("bazi solar without solar time, no name")
        << with(with(baziCardChart(), "solarTime", nullptr), "name", nullptr) << u"-"_s
        << u"1990-05-17 08:05 · 男 · 公历"_s << u"-"_s << u"庚午 辛巳 丁亥 甲辰"_s << u"-"_s;
    QTest::newRow("bazi clock time only") << with(baziCardChart(), "isSolar", false) << u"张三"_s
                                          << u"1990-05-17 08:05 · 男 · 公历"_s << u"-"_s << u"庚午 辛巳 丁亥 甲辰"_s
                                          << u"-"_s;
    QTest::newRow("liuyao moving, with tags")
        << with(liuyaoCardChart(), "tags", {"工作", "2024"}) << u"问工作"_s << u"2024-03-01 08:05"_s << u"-"_s
        << u"天风姤 → 乾为天，动爻：初爻"_s << u"工作 2024"_s;
    // The time is still in the chart, but with this flag the card shows the month and day pillars
    // in its place.
    QTest::newRow("liuyao on a month and day only")
        << with(liuyaoCardChart(), "dateOnlyGanZhi", true) << u"问工作"_s << u"丙寅月 丁卯日"_s << u"-"_s
        << u"天风姤 → 乾为天，动爻：初爻"_s << u"-"_s;
    // An empty question and an empty tag list count as missing: neither leaves a blank label or an
    // empty row behind.
    QTest::newRow("liuyao empty question, empty tags")
        << with(with(liuyaoCardChart(), "question", ""), "tags", OrderedJson::array()) << u"-"_s
        << u"2024-03-01 08:05"_s << u"-"_s << u"天风姤 → 乾为天，动爻：初爻"_s << u"-"_s;
    QTest::newRow("liuyao still") << with(liuyaoCardChart(), "changed", nullptr) << u"问工作"_s << u"2024-03-01 08:05"_s
                                  << u"-"_s << u"天风姤（静卦）"_s << u"-"_s;
    // Lines whose data is missing are left out one by one; the card is still built and keeps its
    // title and question.
    QTest::newRow("chart without its time or hexagram")
        << with(with(liuyaoCardChart(), "time", nullptr), "original", nullptr) << u"问工作"_s << u"-"_s << u"-"_s
        << u"-"_s << u"-"_s;
}

void AiChartCardTest::lines() {
    QFETCH(OrderedJson, chart);
    QFETCH(QString, name);
    QFETCH(QString, time);
    QFETCH(QString, solar);
    QFETCH(QString, summary);
    QFETCH(QString, tags);
    AiChartCard card(AiChart(chart), allActions(), true);
    // The title is compared with the chart's own title(), so this checks that the card passes it
    // on and not how it is worded.
    QCOMPARE(card.findChild<ListTile*>(u"aiChartCardTitle"_s)->title(), AiChart(chart).title());
    QCOMPARE(text(card, u"aiChartCardName"_s), name);
    QCOMPARE(text(card, u"aiChartCardTime"_s), time);
    QCOMPARE(text(card, u"aiChartCardSolarTime"_s), solar);
    QCOMPARE(text(card, u"aiChartCardSummary"_s), summary);
    QCOMPARE(chips(card, u"aiChartCardTags"_s), tags);
}

void AiChartCardTest::actionChips_data() {
    QTest::addColumn<OrderedJson>("chart");
    QTest::addColumn<bool>("callbacks");
    QTest::addColumn<bool>("withOpen");
    QTest::addColumn<bool>("showActions");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("saved");

    // A numeric caseId is what makes a chart count as saved: the save chip gives way to one that
    // opens the case, and the saved note appears.
    const OrderedJson saved = with(liuyaoCardChart(), "caseId", 7);
    QTest::newRow("unsaved") << liuyaoCardChart() << true << true << true << u"分析此盘 保存案例 查看排盘"_s << u"-"_s;
    QTest::newRow("saved") << saved << true << true << true << u"分析此盘 打开案例"_s << u"案例已保存"_s;
    // Without callbacks the chips stay in place in brackets, that is disabled, so the row keeps
    // its shape while the chat is busy.
    QTest::newRow("saved while the chat is busy")
        << saved << false << false << true << u"(分析此盘) (打开案例)"_s << u"案例已保存"_s;
    QTest::newRow("unsaved while the chat is busy")
        << liuyaoCardChart() << false << false << true << u"(分析此盘) (保存案例)"_s << u"-"_s;
    // The view chip behaves differently from the others: without its callback it is left out, not
    // disabled.
    QTest::newRow("unsaved without open") << liuyaoCardChart() << true << false << true << u"分析此盘 保存案例"_s
                                          << u"-"_s;
    // Hiding the actions also hides the saved note, even though the chart has a case id.
    QTest::newRow("actions hidden") << saved << true << true << false << u"-"_s << u"-"_s;
    QTest::newRow("case id of another type counts as unsaved")
        << with(liuyaoCardChart(), "caseId", "7") << true << true << true << u"分析此盘 保存案例 查看排盘"_s << u"-"_s;
}

void AiChartCardTest::actionChips() {
    QFETCH(OrderedJson, chart);
    QFETCH(bool, callbacks);
    QFETCH(bool, withOpen);
    QFETCH(bool, showActions);
    QFETCH(QString, expected);
    QFETCH(QString, saved);
    AiChartCard::Actions actions = callbacks ? allActions() : AiChartCard::Actions{};
    // Clearing one member leaves the other callbacks set, so rows can test a missing open action
    // on its own.
    if (!withOpen) actions.onOpen = nullptr;
    AiChartCard card(AiChart(chart), actions, showActions);
    QCOMPARE(chips(card, u"aiChartCardActions"_s), expected);
    QCOMPARE(text(card, u"aiChartCardSaved"_s), saved);
    // The icon is checked only in rows that have the open chip; whether the chip should be there
    // is settled by the comparison of the row above.
    if (auto* open = card.findChild<Chip*>(u"aiChartCardOpen"_s)) QCOMPARE(open->leadingIcon(), MaterialIcon::openInNew);
}

void AiChartCardTest::chipsAndTitleCallBack() {
    int analyze = 0, save = 0, open = 0;
    AiChartCard card(AiChart(baziCardChart()), allActions(&analyze, &save, &open), true);
    card.resize(420, 300);
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    QTest::mouseClick(card.findChild<Chip*>(u"aiChartCardAnalyze"_s), Qt::LeftButton);
    QTest::mouseClick(card.findChild<Chip*>(u"aiChartCardSave"_s), Qt::LeftButton);
    QTest::mouseClick(card.findChild<Chip*>(u"aiChartCardOpen"_s), Qt::LeftButton);
    auto* title = card.findChild<ListTile*>(u"aiChartCardTitle"_s);
    QCOMPARE(title->trailingIcon(), MaterialIcon::chevronRight);
    QTest::mouseClick(title, Qt::LeftButton);
    // Open counts twice because the chip and the title row run the same callback; analyze and save
    // fire once each.
    QCOMPARE(std::make_tuple(analyze, save, open), std::make_tuple(1, 1, 2));

    // Without somewhere to open, the title row has no chevron and ignores taps.
    int taps = 0;
    AiChartCard plain(AiChart(baziCardChart()), {}, false);
    plain.resize(420, 300);
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    auto* plainTitle = plain.findChild<ListTile*>(u"aiChartCardTitle"_s);
    QVERIFY(!plainTitle->trailingIcon());
    QVERIFY(plainTitle->testAttribute(Qt::WA_TransparentForMouseEvents));
    connect(plainTitle, &ListTile::clicked, &plain, [&taps] { ++taps; });
    // The click goes to the window at the title's position and not straight to the title. Qt then
    // picks the receiving widget itself, which is where the mouse-transparent attribute takes
    // effect; an event sent directly to the title would bypass that choice.
    QTest::mouseClick(plain.windowHandle(), Qt::LeftButton, {}, plainTitle->mapTo(&plain, plainTitle->rect().center()));
    QCOMPARE(taps, 0);
}

void AiChartCardTest::lookInBothThemes() {
    QTemporaryDir dir;
    for (bool dark : {false, true}) {
        // Applied before the window and cards are built, so each round draws fresh widgets in its
        // own theme.
        Theme::apply(dark ? Theme::dark() : Theme::light());
        QWidget window;
        window.setAutoFillBackground(true);
        window.resize(420, 560);
        auto* layout = new QVBoxLayout(&window);
        // The layout gives the cards to the window, which deletes them at the end of each round.
        layout->addWidget(new AiChartCard(AiChart(with(baziCardChart(), "tags", {"事业", "合婚"})), allActions(), true));
        // This card is the saved, date-only case and the one above the unsaved, tagged one, so one
        // picture shows both sets of chips.
        layout->addWidget(new AiChartCard(AiChart(with(with(liuyaoCardChart(), "caseId", 3), "dateOnlyGanZhi", true)),
                                          allActions(), true));
        layout->addStretch();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        const QString path = test::screenshotPath(dir, dark ? u"ai-chart-card-dark.png"_s : u"ai-chart-card-light.png"_s);
        QVERIFY(window.grab().save(path));
        qInfo().noquote() << "screenshot" << path;
    }
    // The theme is global, so the light one set in initTestCase is put back for whatever runs
    // next.
    Theme::apply(Theme::light());
}

QIWU_TEST_MAIN(AiChartCardTest)
#include "ai_chart_card_test.moc"
