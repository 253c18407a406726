// The chart glossary: matching terms in chart texts, looking them up through
// aliases, headings and the supplementary star section, resolving term lists
// into pop-up lines, the one load with its retry, and the shipped assets,
// which must explain every term a chart can show.
#include "service/chart_glossary.h"

#include <QFile>
#include <QtTest>

#include "support/test_registry.h"

#include "calendar/util/lunar_util.h"
#include "service/chart_glossary_internal.h"
#include "utils/bazi_xingsha_calculator.h"
#include "utils/gua_repository.h"
#include "utils/json_util.h"
#include "utils/liushen_calculator.h"
#include "utils/nayin.h"
#include "utils/shier_gong_calculator.h"
#include "utils/shishen.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;
namespace cg = qiwu::chart_glossary;

namespace {

// A small glossary in the assets' shape, with the cases the rules turn on.
const char* const kFixture = R"({
  "SY_LIUQIN": {"父母": "生我者。"},
  "SY_DIZHI": {"子": "阳水。", "寅": "阳木。", "亥": "阳木。", "": "无名之条。"},
  "SY_LIUSHEN": {"螣蛇": "腾蛇（螣蛇）：主虚惊。"},
  "SY_XINGSHA": {"禄神": "临官之地。"},
  "SY_XINGSHA_补": {"谋星": "主谋划。"},
  "SY_NAYIN": {"城墙土": "戊寅己卯。"},
  "SY_YAOWEI": {"六爻": "卦之上位。", "世爻": "自身。"},
  "SY_TIANGAN": {"甲": "阳木。"},
  "SY_SHISHEN": {"比肩": "同我者。", "正印": "生我者。", "枭神": ["枭神（偏印）", "偏印生我。", "夺食。"]},
  "SY_BZ_NAME": {"五行个数": "八字之数。", "五行": "金木水火土。", "旬空": "  空亡。\\n两支无干。  "},
  "SY_CHANGSHENG": {"长生": "十二长生：生旺的十二个阶段。", "帝旺": "帝旺：", "沐浴": "沐浴(败地): 气弱。",
                    "冠带": "冠带（成长）之后：渐强。"},
  "SY_WUXING": {"水": "润下。", "子": "五行之子。", "金": "从革。"},
  "SY_GUACI": {"天风姤": "女壮。"},
  "SY_UNKNOWN": {"子": "不属任何类。"}
})";

// Parses the small fixture anew on each call and stays apart from the shared load, so the match,
// lookup and resolve tests depend neither on the asset reader nor on what an earlier test loaded.
ChartGlossary fixture() { return ChartGlossary::fromJson(json_util::parseOrDiscard(QByteArray(kFixture))); }

// Leaving the label out passes nullopt, not an empty string, so the lookup picks the title itself,
// from the entry's heading or the term as written.
GlossaryTerm term(const QString& category, const QString& word, std::optional<QString> label = std::nullopt,
                  const QString& suffix = QString()) {
    return GlossaryTerm{category, word, std::move(label), suffix};
}

// Flattens a result to "category:term" joined by "|", so order and count are compared in one
// string. An empty list gives an empty string. Label and suffix are not shown, so match() checks
// them separately.
QString show(const QList<GlossaryTerm>& terms) {
    QStringList parts;
    for (const GlossaryTerm& t : terms) parts.append(t.category + u':' + t.term);
    return parts.join(u'|');
}

// Gives "title=text" for each line, the same form the lookup rows use for their single line.
QString show(const QList<GlossaryLine>& lines) {
    QStringList parts;
    for (const GlossaryLine& l : lines) parts.append(l.title + u'=' + l.text);
    return parts.join(u'|');
}

// The asset texts as the resource holds them, so a test reader can hand out
// the real files, a broken copy, or nothing.
QByteArray resource(const QString& path) {
    // A path that cannot be opened yields an empty array instead of an error.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using Future = QFuture<std::shared_ptr<const ChartGlossary>>;

// Waits for the load and answers whether it failed with a glossary error.
bool failedWithGlossaryError(Future future) {
    // Runs the event loop while waiting, since the load does its work on a later turn. A load
    // still unfinished after ten seconds answers false, so the caller's QVERIFY fails instead of
    // hanging in result().
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 10000)) return false;
    try {
        // result() rethrows the exception stored in the future. Only ChartGlossaryError counts as
        // the expected failure; another exception type leaves this function uncaught, and a load
        // that succeeded falls through to false.
        future.result();
    } catch (const ChartGlossaryError&) {
        return true;
    }
    return false;
}

}  // namespace

// Qt Test runs a slot once per row of the slot with the same name plus _data, and calls cleanup()
// after each row. The tests of the rules use the fixture, those of the load feed their own reader,
// and the shipped ones read the real assets.
class ChartGlossaryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();

    void match_data();
    void match();
    void lookup_data();
    void lookup();
    void resolveMergesAndDeduplicates_data();
    void resolveMergesAndDeduplicates();
    void repeatedTenGodIsNotJoinedTwice();
    void malformedAssetsFailTheLoad_data();
    void malformedAssetsFailTheLoad();
    void failedLoadIsRetried();
    void callersShareOneLoad();

    void shippedAssetsExplainEveryChartTerm();
    void shippedNayinEntriesNameTheirPairs();
    void shippedHexagramsQuoteTheZhouyi();
    void hexagramTitlesMatchTheHexagramNotThePalace();
};

void ChartGlossaryTest::cleanup() {
    // The readers set by the tests capture local variables by reference, so none may outlive its
    // test. The shipped-asset tests set no reader and rely on this having put the default back.
    chart_glossary_internal::setAssetReader({});
    // Drops the outcome of the last load, so the next test starts unloaded and its read counts and
    // instance() checks begin from nothing.
    chart_glossary_internal::reset();
}

void ChartGlossaryTest::match_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("categories");
    QTest::addColumn<ChartDomain>("domain");
    QTest::addColumn<QString>("expected");

    const QStringList liuyao = cg::liuyaoCategories();
    // The fixture only has the spelling 螣蛇. The match must still report the word as the text
    // writes it, because that word later becomes the title.
    QTest::newRow("腾蛇 through the alias of 螣蛇") << u"腾蛇"_s << QStringList{cg::kLiushen} << ChartDomain::liuyao
                                              << u"六神:腾蛇"_s;
    // Both 五行 and 五行个数 start at the first character, and the four-character term must win. The
    // scan then goes on behind it, passes over the "2", which no term covers, and finds 金.
    QTest::newRow("longest term wins at a place")
        << u"五行个数2金"_s << QStringList{cg::kWuxing, cg::kBaziName} << ChartDomain::bazi << u"八字名:五行个数|五行:金"_s;
    // 子 stands in the fixture under both 地支 and 五行 with the same length, so only the order of the
    // category list decides. The next row swaps that order and expects the other category.
    QTest::newRow("earlier category wins among equal lengths")
        << u"子"_s << QStringList{cg::kDizhi, cg::kWuxing} << ChartDomain::bazi << u"地支:子"_s;
    QTest::newRow("category order is the caller's")
        << u"子"_s << QStringList{cg::kWuxing, cg::kDizhi} << ChartDomain::bazi << u"五行:子"_s;
    // Brackets, spaces, 月 and 日 are stepped over one by one. 甲 is a fixture term too, but it must
    // not turn up for a liuyao text.
    QTest::newRow("terms in text order, never overlapping")
        << u"[寅月  甲子日]"_s << liuyao << ChartDomain::liuyao << u"地支:寅|地支:子"_s;
    QTest::newRow("no known term") << u"藏伏"_s << liuyao << ChartDomain::liuyao << QString();
    // 父母 is in the fixture under 六亲, yet the bazi domain must drop that category even though the
    // caller asked for it. The scan still has to go on and reach 子.
    QTest::newRow("bazi ignores liuyao-only categories")
        << u"父母子"_s << QStringList{cg::kLiuqin, cg::kDizhi} << ChartDomain::bazi << u"地支:子"_s;
    QTest::newRow("unknown category ignored")
        << u"子"_s << QStringList{u"杂项"_s} << ChartDomain::bazi << QString();
    QTest::newRow("alias of the top line") << u"上爻"_s << liuyao << ChartDomain::liuyao << u"爻位:上爻"_s;
    // The fixture holds an entry with an empty key under 地支. It would fit at any place with length
    // zero, so accepting it would leave the scan standing still or add blank terms between the
    // three real ones.
    QTest::newRow("an empty term does not stall the scan")
        << u"子水寅"_s << QStringList{cg::kDizhi, cg::kWuxing} << ChartDomain::liuyao << u"地支:子|五行:水|地支:寅"_s;
}

void ChartGlossaryTest::match() {
    QFETCH(QString, text);
    QFETCH(QStringList, categories);
    QFETCH(ChartDomain, domain);
    QFETCH(QString, expected);
    const QList<GlossaryTerm> found = fixture().match(text, categories, domain);
    QCOMPARE(show(found), expected);
    for (const GlossaryTerm& t : found) {
        // A match only knows the word it found. Labels and suffixes come from callers that build
        // terms themselves, so a value here would change the titles in a later lookup.
        QVERIFY(!t.label);
        QVERIFY(t.suffix.isEmpty());
    }
}

void ChartGlossaryTest::lookup_data() {
    QTest::addColumn<GlossaryTerm>("term");
    QTest::addColumn<ChartDomain>("domain");
    QTest::addColumn<QString>("expected");  // "title=text", empty for none

    // 偏印 leads to the entry stored under 枭神, which is a list. Its first element becomes the title
    // and the remaining two are joined with a line break as the text.
    QTest::newRow("entry label through an alias") << term(cg::kShishen, u"偏印"_s) << ChartDomain::bazi
                                                  << u"枭神（偏印）=偏印生我。\n夺食。"_s;
    // The entry text opens with its own heading, "腾蛇（螣蛇）：". The part before the colon moves into
    // the title and only 主虚惊。 stays as text. The heading starts with the alias, not with the key
    // 螣蛇, so it has to be compared with the term as asked for.
    QTest::newRow("heading with a note, for the term as written")
        << term(cg::kLiushen, u"腾蛇"_s) << ChartDomain::liuyao << u"腾蛇（螣蛇）=主虚惊。"_s;
    QTest::newRow("heading with 十二") << term(cg::kChangsheng, u"长生"_s) << ChartDomain::bazi
                                     << u"十二长生=生旺的十二个阶段。"_s;
    // Half-width brackets and colon must work like the full-width ones, and the space after the
    // colon must not stay at the start of the text.
    QTest::newRow("heading with ASCII note and colon") << term(cg::kChangsheng, u"沐浴"_s) << ChartDomain::bazi
                                                     << u"沐浴(败地)=气弱。"_s;
    // Here 之后 stands between the note and the colon, so nothing may be cut off: the title falls
    // back to the plain term and the text stays whole.
    QTest::newRow("a note not followed by a colon is no heading")
        << term(cg::kChangsheng, u"冠带"_s) << ChartDomain::bazi << u"冠带=冠带（成长）之后：渐强。"_s;
    // Taking the heading "帝旺：" off leaves no text, and a line without an explanation must not be
    // returned at all.
    QTest::newRow("heading alone explains nothing") << term(cg::kChangsheng, u"帝旺"_s) << ChartDomain::bazi
                                                    << QString();
    QTest::newRow("星煞 falls back to 星煞补") << term(cg::kXingsha, u"谋星"_s) << ChartDomain::liuyao
                                           << u"谋星=主谋划。"_s;
    QTest::newRow("星煞补 never falls back to 星煞") << term(cg::kXingshaBu, u"禄神"_s) << ChartDomain::liuyao
                                                << QString();
    // The title is label plus suffix, 子水 and （日）, while the term 子 is used only to find the entry.
    QTest::newRow("label replaces the title, suffix follows")
        << term(cg::kDizhi, u"子"_s, u"子水"_s, u"（日）"_s) << ChartDomain::liuyao << u"子水（日）=阳水。"_s;
    // The fixture is a raw string, so JSON decodes its \\n to a backslash and an n, not to a line
    // break. The lookup must turn these two characters into a real break and strip the spaces
    // around the text.
    QTest::newRow("escaped line break, trimmed") << term(cg::kBaziName, u"旬空"_s) << ChartDomain::bazi
                                                 << u"旬空=空亡。\n两支无干。"_s;
    QTest::newRow("category outside the domain") << term(cg::kShishen, u"比肩"_s) << ChartDomain::liuyao
                                                 << QString();
    QTest::newRow("unknown term") << term(cg::kDizhi, u"午"_s) << ChartDomain::bazi << QString();
    QTest::newRow("unknown category") << term(u"杂项"_s, u"子"_s) << ChartDomain::bazi << QString();
    QTest::newRow("na yin alias") << term(cg::kNayin, u"城头土"_s, u"戊寅城头土"_s) << ChartDomain::bazi
                                  << u"戊寅城头土=戊寅己卯。"_s;
}

void ChartGlossaryTest::lookup() {
    QFETCH(GlossaryTerm, term);
    QFETCH(ChartDomain, domain);
    QFETCH(QString, expected);
    const std::optional<GlossaryLine> line = fixture().lookup(term, domain);
    // A found line always contributes at least the "=", so an empty string can only mean that
    // there was no line.
    QCOMPARE(line ? line->title + u'=' + line->text : QString(), expected);
}

void ChartGlossaryTest::resolveMergesAndDeduplicates_data() {
    QTest::addColumn<QList<GlossaryTerm>>("terms");
    QTest::addColumn<QString>("expected");

    // Both 比肩 terms lead to one entry, so their labels are joined with 、 over a single text. The
    // merged line keeps the place of the first one, ahead of 甲, although the second 比肩 comes after
    // it.
    QTest::newRow("ten gods with one entry merge their titles")
        << QList<GlossaryTerm>{term(cg::kShishen, u"比肩"_s, u"甲比肩（天干十神）"_s),
                               term(cg::kTiangan, u"甲"_s),
                               term(cg::kShishen, u"比肩"_s, u"寅·比肩（地支十神）"_s)}
        << u"甲比肩（天干十神）、寅·比肩（地支十神）=同我者。|甲=阳木。"_s;
    // 寅 and 亥 have the same text in the fixture. Merging on equal text alone would put two
    // different branches under one title.
    QTest::newRow("branches with equal texts stay apart")
        << QList<GlossaryTerm>{term(cg::kDizhi, u"寅"_s), term(cg::kDizhi, u"亥"_s)}
        << u"寅=阳木。|亥=阳木。"_s;
    QTest::newRow("the same term twice gives one line")
        << QList<GlossaryTerm>{term(cg::kDizhi, u"子"_s), term(cg::kDizhi, u"子"_s)} << u"子=阳水。"_s;
    // The two terms fail in different ways: 午 has no entry in the fixture, while 帝旺 has one that
    // is only a heading. Neither may leave an empty line behind.
    QTest::newRow("terms without a line are skipped")
        << QList<GlossaryTerm>{term(cg::kDizhi, u"午"_s), term(cg::kChangsheng, u"帝旺"_s)} << QString();
}

void ChartGlossaryTest::resolveMergesAndDeduplicates() {
    QFETCH(QList<GlossaryTerm>, terms);
    QFETCH(QString, expected);
    QCOMPARE(show(fixture().resolve(terms, ChartDomain::bazi)), expected);
}

// A ten-god term given again after its line was merged into an earlier one
// used to add its title a second time ("…、寅·比肩、寅·比肩").
void ChartGlossaryTest::repeatedTenGodIsNotJoinedTwice() {
    const GlossaryTerm stem = term(cg::kShishen, u"比肩"_s, u"甲比肩（天干十神）"_s);
    const GlossaryTerm branch = term(cg::kShishen, u"比肩"_s, u"寅·比肩（地支十神）"_s);
    // The third term repeats a title that was merged in, the fourth repeats the title that opened
    // the line. Both must be recognised, so four terms give one line with two titles.
    QCOMPARE(show(fixture().resolve({stem, branch, branch, stem}, ChartDomain::bazi)),
             u"甲比肩（天干十神）、寅·比肩（地支十神）=同我者。"_s);
}

void ChartGlossaryTest::malformedAssetsFailTheLoad_data() {
    QTest::addColumn<QByteArray>("mainText");
    QTest::addColumn<QByteArray>("supplementText");
    // A valid main text that also has the 卦辞 section, so in the row using it only the supplement
    // can cause the failure.
    const QByteArray ok = R"({"SY_DIZHI": {"子": "阳水。"}, "SY_GUACI": {}})";
    QTest::newRow("main not JSON") << QByteArray("{") << QByteArray("{}");
    QTest::newRow("supplement not an object") << ok << QByteArray("[]");
    // The supplement may only add to sections the main asset already has. SY_GUACI is absent from
    // the main text here, so the load must fail instead of creating the section.
    QTest::newRow("supplement section missing from main")
        << QByteArray(R"({"SY_DIZHI": {}})") << QByteArray(R"({"SY_GUACI": {"天风姤": "女壮。"}})");
    QTest::newRow("entry neither text nor list") << QByteArray(R"({"SY_DIZHI": {"子": 1}})") << QByteArray("{}");
    QTest::newRow("list entry without elements") << QByteArray(R"({"SY_DIZHI": {"子": []}})") << QByteArray("{}");
    QTest::newRow("list entry with a number") << QByteArray(R"({"SY_DIZHI": {"子": ["子", 2]}})")
                                              << QByteArray("{}");
    QTest::newRow("section not an object") << QByteArray(R"({"SY_DIZHI": ["子"]})") << QByteArray("{}");
}

void ChartGlossaryTest::malformedAssetsFailTheLoad() {
    QFETCH(QByteArray, mainText);
    QFETCH(QByteArray, supplementText);
    // The reader holds references to the two row texts. That works because the load is waited for
    // before this function returns.
    chart_glossary_internal::setAssetReader([&](const QString& path) {
        return path == chart_glossary_internal::kMainAsset ? mainText : supplementText;
    });
    QVERIFY(failedWithGlossaryError(ChartGlossary::load()));
    // A failed load must publish nothing, so instance() stays null and no half-read glossary can
    // be seen.
    QVERIFY(!ChartGlossary::instance());
}

void ChartGlossaryTest::failedLoadIsRetried() {
    bool supplementThere = false;
    int reads = 0;
    chart_glossary_internal::setAssetReader([&](const QString& path) {
        // Counted before the throw, so a failed read counts as well. The first load makes two
        // reads, main and then the failing supplement, and the retry makes two more, which gives
        // the 4 checked below.
        ++reads;
        if (path == chart_glossary_internal::kSupplementAsset && !supplementThere) {
            throw ChartGlossaryError(u"missing"_s);
        }
        return resource(path);
    });
    QVERIFY(failedWithGlossaryError(ChartGlossary::load()));
    QVERIFY(!ChartGlossary::instance());

    supplementThere = true;
    // The failed future must not be handed out again: this call has to start a new load that reads
    // both assets from the beginning.
    const Future retry = ChartGlossary::load();
    QTRY_VERIFY_WITH_TIMEOUT(retry.isFinished(), 10000);
    QVERIFY(retry.result());
    QCOMPARE(ChartGlossary::instance(), retry.result());
    QCOMPARE(reads, 4);

    // Loaded: later calls hand out the same glossary without reading again.
    const Future again = ChartGlossary::load();
    // Checked without running the event loop in between, so the future must already be finished
    // when load() returns it.
    QVERIFY(again.isFinished());
    QCOMPARE(again.result(), retry.result());
    QCOMPARE(reads, 4);
}

void ChartGlossaryTest::callersShareOneLoad() {
    int reads = 0;
    chart_glossary_internal::setAssetReader([&](const QString& path) {
        ++reads;
        return resource(path);
    });
    const Future first = ChartGlossary::load();
    // Called while the first load is still pending, so it has to join that load. Two reads in
    // total, one for each asset, show that no second load was started.
    const Future second = ChartGlossary::load();
    QVERIFY(!first.isFinished());  // the assets are read on a later turn
    QTRY_VERIFY_WITH_TIMEOUT(first.isFinished() && second.isFinished(), 10000);
    QCOMPARE(first.result(), second.result());
    QCOMPARE(reads, 2);
}

void ChartGlossaryTest::shippedAssetsExplainEveryChartTerm() {
    const Future loading = ChartGlossary::load();
    // The event loop has to turn for the load to run, so calling result() straight away would
    // block the very thread that must do the reading.
    QTRY_VERIFY_WITH_TIMEOUT(loading.isFinished(), 10000);
    const std::shared_ptr<const ChartGlossary> glossary = loading.result();
    GuaRepository::getInstance();

    QList<std::pair<GlossaryTerm, ChartDomain>> shown;
    const auto add = [&](const QString& category, const QString& word, ChartDomain domain) {
        shown.append({term(category, word), domain});
    };
    const QString stems = u"甲乙丙丁戊己庚辛壬癸"_s;
    const QString branches = u"子丑寅卯辰巳午未申酉戌亥"_s;
    for (QChar b : branches) {
        add(cg::kDizhi, QString(b), ChartDomain::bazi);
        add(cg::kDizhi, QString(b), ChartDomain::liuyao);
    }
    for (QChar s : stems) {
        add(cg::kTiangan, QString(s), ChartDomain::bazi);
        // The terms come from the calculators the program has, not from a list typed here, so a
        // name they return that the glossary lacks shows up as missing. All 100 pairs of stems are
        // tried.
        for (QChar other : stems) add(cg::kShishen, shishen::calculateShiShenGan(s, other), ChartDomain::bazi);
        for (QChar b : branches) {
            add(cg::kShishen, shishen::calculateShiShenZhi(s, b), ChartDomain::bazi);
            add(cg::kChangsheng, shier_gong_calculator::calculateTwelvePalaces(s, b), ChartDomain::bazi);
        }
        // The spirit depends on the day stem and the line, so each stem is tried with all six line
        // positions.
        for (int p = 1; p <= 6; ++p) {
            add(cg::kLiushen, LiuShenCalculator::calculateLiuShen(QString(s), p), ChartDomain::liuyao);
        }
    }
    // Added by hand so that this name is covered whatever the calculators return for it.
    add(cg::kShishen, u"偏印"_s, ChartDomain::bazi);
    for (const QString& nayin : calendar::LunarUtil::naYinTable()) {
        // The corrected name is looked up in both domains, and below the table's own spelling too,
        // so a chart showing either form gets an explanation.
        add(cg::kNayin, nayin::fixNaYin(nayin), ChartDomain::bazi);
        add(cg::kNayin, nayin::fixNaYin(nayin), ChartDomain::liuyao);
        add(cg::kNayin, nayin, ChartDomain::bazi);
    }
    for (const QString& element : {u"金"_s, u"木"_s, u"水"_s, u"火"_s, u"土"_s}) {
        add(cg::kWuxing, element, ChartDomain::bazi);
        add(cg::kWuxing, element, ChartDomain::liuyao);
    }
    for (const QString& relative : {u"兄弟"_s, u"子孙"_s, u"妻财"_s, u"官鬼"_s, u"父母"_s}) {
        add(cg::kLiuqin, relative, ChartDomain::liuyao);
    }
    for (const QString& position : {u"初爻"_s, u"二爻"_s, u"三爻"_s, u"四爻"_s, u"五爻"_s, u"六爻"_s, u"上爻"_s,
                                    u"世爻"_s, u"应爻"_s}) {
        add(cg::kYaowei, position, ChartDomain::liuyao);
    }
    // These stars are written out, not computed, so a star newly shown in a chart is covered only
    // once it is added here. They may be answered from the main star section or from the
    // supplementary one.
    for (const QString& star : {u"禄神"_s, u"羊刃"_s, u"文昌"_s, u"驿马"_s, u"桃花"_s, u"将星"_s, u"劫煞"_s,
                                u"灾煞"_s, u"华盖"_s, u"谋星"_s, u"天医"_s, u"天喜"_s, u"贵人"_s}) {
        add(cg::kXingsha, star, ChartDomain::liuyao);
    }
    for (const QString& star :
         {u"贵人"_s, u"羊刃"_s, u"食禄"_s, u"驿马"_s, u"桃花"_s, u"华盖"_s, u"劫煞"_s, u"灾煞"_s, u"将星"_s,
          u"文昌"_s, u"学堂"_s, u"天医"_s, u"天喜"_s, u"天罗"_s, u"地网"_s, u"孤寡"_s, u"魁罡"_s, u"四废"_s,
          u"阴差阳错"_s}) {
        add(cg::kXingshaSongjian, star, ChartDomain::bazi);
    }
    for (const QString& name : {u"命宫"_s, u"胎元"_s, u"旬空"_s, u"五行个数"_s, u"大运"_s, u"流年"_s}) {
        add(cg::kBaziName, name, ChartDomain::bazi);
    }
    for (const Gua& gua : GuaRepository::getInstance().guas()) add(cg::kGuaci, gua.fullName, ChartDomain::liuyao);

    QStringList missing;
    for (const auto& [t, domain] : shown) {
        const std::optional<GlossaryLine> line = glossary->lookup(t, domain);
        // A student needs more than a name: every line says what the term is.
        if (!line || line->text.size() < 12) missing.append(t.category + u':' + t.term);
    }
    // The loops add the same term many times, and some in both domains. Without this, one absent
    // entry would fill the message with copies of itself.
    missing.removeDuplicates();
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u' ')));
}

void ChartGlossaryTest::shippedNayinEntriesNameTheirPairs() {
    const Future loading = ChartGlossary::load();
    QTRY_VERIFY_WITH_TIMEOUT(loading.isFinished(), 10000);
    const auto& table = calendar::LunarUtil::naYinTable();
    for (auto it = table.begin(); it != table.end(); ++it) {
        const std::optional<GlossaryLine> line =
            loading.result()->lookup(term(cg::kNayin, nayin::fixNaYin(it.value())), ChartDomain::bazi);
        QVERIFY(line);
        // The explanation must contain the table key word for word, and the message names the key
        // and its na yin. This catches an entry that exists but describes another pair.
        QVERIFY2(line->text.contains(it.key()), qPrintable(it.key() + u' ' + it.value()));
    }
}

void ChartGlossaryTest::shippedHexagramsQuoteTheZhouyi() {
    const Future loading = ChartGlossary::load();
    QTRY_VERIFY_WITH_TIMEOUT(loading.isFinished(), 10000);
    // The pointer returned by result() is gone after this statement, but the future still holds
    // the glossary, so the section stays valid for the loop.
    const QList<ChartGlossary::Entry>& hexagrams = loading.result()->section(cg::kGuaci);
    QCOMPARE(hexagrams.size(), 64);
    for (const Gua& gua : GuaRepository::getInstance().guas()) {
        // Compares the full names exactly, without aliases, so an entry must be stored under the
        // very name the repository uses.
        const auto it = std::find_if(hexagrams.begin(), hexagrams.end(),
                                     [&](const ChartGlossary::Entry& e) { return e.term == gua.fullName; });
        QVERIFY2(it != hexagrams.end(), qPrintable(gua.fullName));
        QVERIFY(it->text.contains(u"《周易》卦辞："_s));
        QVERIFY(it->text.contains(u"《周易》大象："_s));
        QVERIFY(it->text.contains(gua.palace));
    }
    // Fixes the wording of one hexagram. The loop above only proves that the quotation headings
    // are present, not that the right text follows them.
    const std::optional<GlossaryLine> qian = loading.result()->lookup(term(cg::kGuaci, u"乾为天"_s),
                                                                      ChartDomain::liuyao);
    QVERIFY(qian);
    QVERIFY(qian->text.contains(u"《周易》卦辞：元，亨，利，贞。"_s));
    QVERIFY(qian->text.contains(u"《周易》大象：天行健，君子以自强不息。"_s));
}

void ChartGlossaryTest::hexagramTitlesMatchTheHexagramNotThePalace() {
    const Future loading = ChartGlossary::load();
    QTRY_VERIFY_WITH_TIMEOUT(loading.isFinished(), 10000);
    const auto glossary = loading.result();
    // 乾宫 names the palace and must give no term of its own; otherwise the pop-up would explain 乾为天
    // for a chart that shows 天风姤.
    QCOMPARE(show(glossary->match(u"乾宫:天风姤"_s, cg::liuyaoCategories(), ChartDomain::liuyao)),
             u"卦辞:天风姤"_s);
    QCOMPARE(show(glossary->match(u"乾宫:乾为天(六冲)"_s, cg::liuyaoCategories(), ChartDomain::liuyao)),
             u"卦辞:乾为天"_s);
    // The dash is skipped, and the two branches behind it are found one by one, although they are
    // written together as 戌亥.
    QCOMPARE(show(glossary->match(u"旬空-戌亥"_s, cg::baziCategories(), ChartDomain::bazi)),
             u"八字名:旬空|地支:戌|地支:亥"_s);
}

QIWU_TEST_GUILESS_MAIN(ChartGlossaryTest)
#include "chart_glossary_test.moc"
