// Chart images for the assistant: the kinds it refuses, the chart too tall for
// an image (refused with nothing written), the exact width of the PNG and
// its file name, the date line of a date-only liuyao chart, the gender and
// true-solar lines of a bazi chart, and the look of both kinds in both
// themes.
#include "components/agent_chart_exporter.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"

#include "components/agent_chart_export_view.h"
#include "components/theme.h"
#include "service/ai_chart.h"
#include "service/ai_liuyao.h"
#include "service/chart_engine.h"
#include "support/future_wait.h"
#include "support/screenshots.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

// A woman born 1990-05-17 08:05 at longitude 116.4, by true solar time.
OrderedJson baziChart() {
    OrderedJson birth{{"year", 1990}, {"month", 5}, {"day", 17}, {"hour", 8}, {"minute", 5},
                      {"gender", 0},  {"longitude", 116.4}, {"isSolar", true}, {"name", "林晓"}};
    // The engine returns the chart as JSON text, so it is parsed back before the tests change
    // single keys of it.
    return OrderedJson::parse(ChartEngine().calculateBazi(birth).toStdString());
}

// 天风姤 changing into 乾为天, cast at noon on 2000-01-01.
OrderedJson liuyaoChart() {
    // The counts run from the bottom line up. The 0 makes the bottom line a moving broken one and
    // each 1 a still whole one, which is what turns 天风姤 into 乾为天.
    OrderedJson chart =
        AiLiuyao().fromCountsJson({0, 1, 1, 1, 1, 1}, QDateTime(QDate(2000, 1, 1), QTime(12, 0), Qt::LocalTime));
    chart["question"] = "问近期工作能否调动";
    return chart;
}

AiChart chartOf(const OrderedJson& chart) { return AiChart(chart); }

QString labelText(const QWidget& view, const QString& name) {
    auto* label = view.findChild<QLabel*>(name);
    return label ? label->text() : u"<none>"_s;
}

// The error message `work` raises, or "<none>".
template <class Error, class F>
QString failure(F work) {
    // Only the named error type is caught. Any other exception passes through and fails the test,
    // so a match on the message also proves the type.
    try {
        work();
    } catch (const Error& e) {
        return e.message();
    }
    return u"<none>"_s;
}

// The future's result once it has finished; its failure is raised.
QString pathOf(QFuture<QString> future) {
    // A timeout raises std::runtime_error, which the error types given to failure do not catch; a
    // hanging export therefore can't pass for a refused one. Calling result() rethrows the
    // exception stored in the future.
    if (!test::waitFor(future)) throw std::runtime_error("export did not finish");
    return future.result();
}

// Hidden and system files are listed too, so a leftover temporary file shows up whatever its name.
// Subfolders are not listed.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

}  // namespace

class AgentChartExporterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The screen stays in the light theme for the whole class. The dark export rows depend on it
    // to show that drawing in another theme leaves the current one alone.
    void initTestCase() { Theme::apply(Theme::light()); }

    void refusesKindsItCannotDraw_data();
    void refusesKindsItCannotDraw();
    void tooTallChartIsRefusedWithNothingWritten();
    void writesPngExactly1280Wide_data();
    void writesPngExactly1280Wide();
    void twoExportsOfOneChartGiveTwoFiles();
    void dateOnlyLiuyaoShowsMonthAndDay();
    void baziShowsGenderAndTrueSolarNote();
    void failedFolderLeavesNoFile();
};

void AgentChartExporterTest::refusesKindsItCannotDraw_data() {
    QTest::addColumn<OrderedJson>("chart");
    // Each row starts from a chart that can be drawn and spoils only its kind, so nothing else can
    // be the cause of the refusal. The last row shows that the kind is matched with its letter
    // case.
    OrderedJson qimen = liuyaoChart();
    qimen["kind"] = "qimen";
    OrderedJson none = liuyaoChart();
    none.erase("kind");
    OrderedJson upper = baziChart();
    upper["kind"] = "BAZI";
    QTest::newRow("qimen") << qimen;
    QTest::newRow("no kind") << none;
    QTest::newRow("kind in capitals") << upper;
}

void AgentChartExporterTest::refusesKindsItCannotDraw() {
    QFETCH(OrderedJson, chart);
    // renderPng is called directly, so the refusal is seen without a folder or a future being
    // involved.
    QCOMPARE(failure<AgentChartArgumentError>([&] { AgentChartExporter::renderPng(chartOf(chart), Theme::light()); }),
             u"不支持此盘面类型"_s);
}

void AgentChartExporterTest::tooTallChartIsRefusedWithNothingWritten() {
    QTemporaryDir dir;
    OrderedJson chart = baziChart();
    // The name is printed on the image, and 6000 wide characters wrap into enough lines at the
    // fixed width to pass the height limit.
    chart["name"] = json_util::toStd(QString(6000, QChar(u'长')));
    // The exporter gets its folder from a callback that returns a future. Here the future is
    // already finished, so the folder lookup adds no wait.
    AgentChartExporter exporter([folder = dir.path()] { return QtFuture::makeReadyFuture(folder); });
    QFuture<QString> exported = exporter.exportChart(chartOf(chart), Theme::light());
    // The export call itself stands outside the check: the refusal has to arrive through the
    // future and not be thrown by exportChart.
    QCOMPARE(failure<AgentChartStateError>([&] { pathOf(exported); }), u"盘面内容超出图片高度限制"_s);
    QVERIFY(filesIn(dir.path()).isEmpty());
}

void AgentChartExporterTest::writesPngExactly1280Wide_data() {
    QTest::addColumn<OrderedJson>("chart");
    QTest::addColumn<bool>("dark");
    QTest::newRow("bazi light") << baziChart() << false;
    QTest::newRow("bazi dark") << baziChart() << true;
    QTest::newRow("liuyao light") << liuyaoChart() << false;
    QTest::newRow("liuyao dark") << liuyaoChart() << true;
}

void AgentChartExporterTest::writesPngExactly1280Wide() {
    QFETCH(OrderedJson, chart);
    QFETCH(bool, dark);
    QTemporaryDir dir;
    const QString folder = dir.path() + u"/tmp/agent_exports"_s;  // made with its parents
    AgentChartExporter exporter([folder] { return QtFuture::makeReadyFuture(folder); });
    // The screen shows the light theme; the image is drawn in the one asked for.
    const Theme theme = dark ? Theme::dark() : Theme::light();
    // The theme is passed in and never applied, so the colours checked below can only come from
    // the argument.
    const QString path = pathOf(exporter.exportChart(chartOf(chart), theme));

    QVERIFY(QFileInfo(path).isAbsolute());
    QCOMPARE(QFileInfo(path).absolutePath(), QDir(folder).absolutePath());
    // The name is "chart_", at least 16 digits, an underscore, one to eight lower-case hex digits
    // and ".png". The anchors at both ends rule out any extra suffix.
    QVERIFY2(QRegularExpression(u"^chart_\\d{16,}_[0-9a-f]{1,8}\\.png$"_s).match(QFileInfo(path).fileName()).hasMatch(),
             qPrintable(path));
    QCOMPARE(filesIn(folder), QStringList{QFileInfo(path).fileName()});  // no ".pending" left

    const QImage image(path);
    QVERIFY(!image.isNull());
    QCOMPARE(image.width(), 1280);
    QVERIFY(image.height() > 400 && image.height() < 2 * 4096);
    // The background is the surface of the theme asked for, not the screen's.
    QCOMPARE(image.pixelColor(4, 4).rgb(), theme.colors().surface.rgb());
    QCOMPARE(Theme::current().isDark(), false);
    // The title is written in the text colour of that theme too.
    bool titleInThemeColour = false;
    // Looks through the area of the title for one pixel that is clearly text: lightness, which
    // runs from 0 to 255, above 180 in the dark theme or below 80 in the light one. Both loop
    // conditions test the flag, so the scan stops at the first hit.
    for (int y = 40; y < 120 && !titleInThemeColour; ++y) {
        for (int x = 48; x < 240 && !titleInThemeColour; ++x) {
            const int lightness = image.pixelColor(x, y).lightness();
            titleInThemeColour = dark ? lightness > 180 : lightness < 80;
        }
    }
    QVERIFY(titleInThemeColour);

    // The row's tag names the picture, so "bazi dark" becomes agent_export_bazi_dark.png and the
    // four rows don't overwrite one another.
    const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
    const QString shot = test::screenshotPath(dir, u"agent_export_"_s + name + u".png"_s);
    // QFile::copy refuses to replace an existing file, so a picture left by an earlier run has to
    // go first.
    QFile::remove(shot);
    QVERIFY(QFile::copy(path, shot));
}

void AgentChartExporterTest::twoExportsOfOneChartGiveTwoFiles() {
    QTemporaryDir dir;
    AgentChartExporter exporter([folder = dir.path()] { return QtFuture::makeReadyFuture(folder); });
    // Both exports use equal charts, the same theme and the same folder, so only the generated
    // part of the name can keep the second from replacing the first.
    const QString first = pathOf(exporter.exportChart(chartOf(liuyaoChart()), Theme::light()));
    const QString second = pathOf(exporter.exportChart(chartOf(liuyaoChart()), Theme::light()));
    QVERIFY(first != second);
    QCOMPARE(filesIn(dir.path()).size(), 2);
}

void AgentChartExporterTest::dateOnlyLiuyaoShowsMonthAndDay() {
    OrderedJson chart = liuyaoChart();
    // The pillars are read from the chart and not written out, so the expected date line follows
    // whatever the engine works out for that day.
    const QString month = json_util::toQt(chart["month"].get<std::string>());
    const QString day = json_util::toQt(chart["day"].get<std::string>());
    // The braces matter: with round brackets this line would declare a function taking an AiChart
    // named chart, not build a view.
    AgentChartExportView clock{AiChart(chart)};
    QCOMPARE(labelText(clock, u"exportDate"_s), u"2000-01-01 12:00"_s);

    // The chart keeps its time, so this also shows that the flag takes precedence over a clock
    // time that is present.
    chart["dateOnlyGanZhi"] = true;
    AgentChartExportView dateOnly{AiChart(chart)};
    QCOMPARE(labelText(dateOnly, u"exportDate"_s), month + u"月 "_s + day + u"日"_s);
    QCOMPARE(labelText(dateOnly, u"exportTitle"_s), u"苍岩六爻"_s);
    QCOMPARE(labelText(dateOnly, u"exportSubject"_s), u"问近期工作能否调动"_s);
}

void AgentChartExporterTest::baziShowsGenderAndTrueSolarNote() {
    const OrderedJson chart = baziChart();
    AgentChartExportView woman{AiChart(chart)};
    QCOMPARE(labelText(woman, u"exportTitle"_s), u"松涧八字"_s);
    QCOMPARE(labelText(woman, u"exportSubject"_s), u"林晓"_s);
    // Only the end of the line is compared: gender 0 reads as 女, followed by the calendar. The
    // date and time before it are not checked here.
    QVERIFY(labelText(woman, u"exportDate"_s).endsWith(u" · 女 · 公历"_s));
    QCOMPARE(labelText(woman, u"exportSolarNote"_s), u"已按出生地经度修正时间"_s);
    QString elements = u"五行："_s;
    QStringList entries;
    // The label has to list the elements in the order the chart holds them, as the entries are
    // joined in iteration order without sorting.
    for (const auto& [element, count] : chart["elements"].items())
        entries << json_util::toQt(element) + QString::number(count.get<int>());
    QCOMPARE(labelText(woman, u"exportElements"_s), elements + entries.join(u' '));
    QCOMPARE(labelText(woman, u"exportPalace"_s),
             u"命宫 "_s + json_util::toQt(chart["palace"].get<std::string>()) + u" · 胎元 "_s +
                 json_util::toQt(chart["fetalOrigin"].get<std::string>()) + u" · 旬空 "_s +
                 json_util::toQt(chart["void"].get<std::string>()));

    // The copy differs in three keys. Gender 1 reads as 男, a chart without true solar time gets no
    // note, and an empty name makes no subject label at all, not a blank one.
    OrderedJson manClock = chart;
    manClock["gender"] = 1;
    manClock["isSolar"] = false;
    manClock["name"] = "";
    AgentChartExportView man{AiChart(manClock)};
    QVERIFY(labelText(man, u"exportDate"_s).endsWith(u" · 男 · 公历"_s));
    QCOMPARE(labelText(man, u"exportSolarNote"_s), u"<none>"_s);
    QCOMPARE(labelText(man, u"exportSubject"_s), u"<none>"_s);
}

void AgentChartExporterTest::failedFolderLeavesNoFile() {
    QTemporaryDir dir;
    const QString blocker = dir.path() + u"/agent_exports"_s;
    // An empty plain file takes the path the export folder needs, so the folder can't be created
    // there.
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    AgentChartExporter exporter([blocker] { return QtFuture::makeReadyFuture(blocker); });
    QFuture<QString> exported = exporter.exportChart(chartOf(baziChart()), Theme::light());
    QCOMPARE(failure<AgentChartFileError>([&] { pathOf(exported); }), u"无法创建图片文件夹"_s);
    // The blocking file is still the only entry, so the failed export neither replaced it nor left
    // anything beside it.
    QCOMPARE(filesIn(dir.path()), QStringList{u"agent_exports"_s});
}

QIWU_TEST_MAIN(AgentChartExporterTest)
#include "agent_chart_exporter_test.moc"
