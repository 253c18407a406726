/*
 * Pins the branch, element and relative text given to the six lines of a hexagram, with hexagrams
 * looked up by code in the repository. Whole texts for main, changed and hidden lines come first,
 * then the two lookups behind such a text: the branch of a trigram's line, and the relative of a
 * line's element to the palace's. Codes are written top line first while positions count from 1 at
 * the bottom, so 111110 has its broken line at position 1. Bad positions and malformed trigrams
 * must throw, while unknown names yield a fixed text.
 */
#include "utils/nadizhi_peiliuqin.h"

#include "utils/gua_errors.h"
#include "utils/gua_repository.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace qiwu::nadizhi_peiliuqin;
using namespace Qt::Literals::StringLiterals;

using HiddenLines = std::map<int, QString>;

namespace {

// A code that is not found ends the whole program through qFatal, so callers can use the reference
// without a null check.
const Gua& byCode(const QString& code) {
    GuaRepository::getInstance();
    const Gua* g = GuaRepository::getGuaByCode(code);
    if (!g) qFatal("no hexagram %s", qPrintable(code));
    return *g;
}

}  // namespace

class NaDiZhiPeiLiuQinTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lineTexts_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("bottomUp");
        QTest::newRow("乾为天, palace 金") << u"111111"_s
            << QStringList{u"子孙子水"_s, u"妻财寅木"_s, u"父母辰土"_s, u"官鬼午火"_s, u"兄弟申金"_s, u"父母戌土"_s};
        // Lower lines from 巽, upper lines from 乾: catches a swapped trigram.
        QTest::newRow("天风姤, palace 金") << u"111110"_s
            << QStringList{u"父母丑土"_s, u"子孙亥水"_s, u"兄弟酉金"_s, u"官鬼午火"_s, u"兄弟申金"_s, u"父母戌土"_s};
        // Upper lines take the last three of the trigram's row, not the first.
        QTest::newRow("水雷屯, palace 水") << u"010001"_s
            << QStringList{u"兄弟子水"_s, u"子孙寅木"_s, u"官鬼辰土"_s, u"父母申金"_s, u"官鬼戌土"_s, u"兄弟子水"_s};
    }
    void lineTexts() {
        QFETCH(QString, code);
        QFETCH(QStringList, bottomUp);
        const Gua& g = byCode(code);
        // Positions start at 1 and the list at 0, so p = 1 reads the first entry, the bottom line.
        for (int p = 1; p <= 6; ++p) QCOMPARE(getZhuGuaDiZhiLiuQin(g, p), bottomUp[p - 1]);
    }

    // The changed lines' relatives are reckoned against the main palace.
    void changedLineTakesTheMainPalace_data() {
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("expected");
        // The changed hexagram's own palace is 木, against which 子水 would read 父母 and 卯木 兄弟. The
        // expected 妻财 and 官鬼 come out only when the main hexagram's 土 is used.
        QTest::newRow("line 1, 子水 against 土") << 1 << u"妻财子水"_s;
        QTest::newRow("line 6, 卯木 against 土") << 6 << u"官鬼卯木"_s;
    }
    void changedLineTakesTheMainPalace() {
        QFETCH(int, position);
        QFETCH(QString, expected);
        const Gua& main = byCode(u"000000"_s);     // 坤为地, palace 土
        const Gua& changed = byCode(u"110111"_s);  // 风天小畜, palace 木, lower 乾
        QCOMPARE(getBianGuaDiZhiLiuQin(main, changed, position), expected);
    }

    void hiddenLines_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<HiddenLines>("expected");
        QTest::newRow("pure hexagram has none") << u"111111"_s << HiddenLines{};
        QTest::newRow("乾 over 巽") << u"111110"_s
            << HiddenLines{{1, u"子孙子水"_s}, {2, u"妻财寅木"_s}, {3, u"父母辰土"_s}};
        QTest::newRow("离 over 乾, upper lines hidden") << u"101111"_s
            << HiddenLines{{4, u"官鬼午火"_s}, {5, u"兄弟申金"_s}, {6, u"父母戌土"_s}};
        // 震 shares 乾's branches, so only the upper lines of 泽雷随 differ.
        QTest::newRow("兑 over 震 in 震宫") << u"011001"_s
            << HiddenLines{{4, u"子孙午火"_s}, {5, u"官鬼申金"_s}, {6, u"妻财戌土"_s}};
    }
    void hiddenLines() {
        QFETCH(QString, code);
        // The alias is needed here: QFETCH is a macro, and the comma in std::map<int, QString>
        // would split it into two arguments.
        QFETCH(HiddenLines, expected);
        QCOMPARE(getZangFu(byCode(code)), expected);
    }

    void naDiZhi_data() {
        QTest::addColumn<QString>("trigram");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("expected");  // empty: the position error
        QTest::newRow("乾 line 1") << u"乾"_s << 1 << u"子水"_s;
        QTest::newRow("震 shares 乾's row") << u"震"_s << 6 << u"戌土"_s;
        QTest::newRow("坤 line 6") << u"坤"_s << 6 << u"酉金"_s;
        // With a position in range, an unknown trigram is answered with a text, not an exception.
        QTest::newRow("not a trigram") << u"天"_s << 1 << u"Invalid Gua"_s;
        QTest::newRow("position 0") << u"乾"_s << 0 << QString();
        QTest::newRow("position 7") << u"乾"_s << 7 << QString();
        // Both arguments are bad here, and the position error must win, so the range is checked
        // before the trigram is looked up.
        QTest::newRow("position 7, not a trigram") << u"天"_s << 7 << QString();
    }
    void naDiZhi() {
        QFETCH(QString, trigram);
        QFETCH(int, position);
        QFETCH(QString, expected);
        if (!expected.isEmpty()) {
            QCOMPARE(getNaDiZhi(trigram, position), expected);
            return;
        }
        // QFAIL is reached only if the call returns normally; the expected exception skips it and
        // has its message compared.
        try {
            getNaDiZhi(trigram, position);
            QFAIL("no error");
        } catch (const GuaArgumentError& e) {
            QCOMPARE(e.message(), u"Yao index must be between 1 and 6"_s);
        }
    }

    // Checked against the cycles of production (木火土金水) and control rather
    // than against a copy of the table.
    void relatives() {
        const QString order = u"木火土金水"_s;
        for (int palace = 0; palace < 5; ++palace) {
            for (int line = 0; line < 5; ++line) {
                // Adding 5 keeps the remainder from going negative: palace 水 (4) and line 木 (0)
                // give (0 - 4 + 5) % 5 = 1, so 水 produces 木 and the relative is 子孙.
                const int step = (line - palace + 5) % 5;  // how the palace reaches the line
                const QString expected = QStringList{u"兄弟"_s, u"子孙"_s, u"妻财"_s, u"官鬼"_s, u"父母"_s}[step];
                QCOMPARE(getLiuQin(order.sliced(palace, 1), order.sliced(line, 1)), expected);
            }
        }
    }

    void relativeOfAnUnknownElement_data() {
        QTest::addColumn<QString>("palace");
        QTest::addColumn<QString>("line");
        QTest::newRow("palace not an element") << u"天"_s << u"水"_s;
        QTest::newRow("line not an element") << u"金"_s << u"n"_s;
        QTest::newRow("empty") << QString() << u"水"_s;
        // The whole string has to be one element; a valid first character is not enough.
        QTest::newRow("two elements") << u"金木"_s << u"水"_s;
    }
    void relativeOfAnUnknownElement() {
        QFETCH(QString, palace);
        QFETCH(QString, line);
        QCOMPARE(getLiuQin(palace, line), u"未知"_s);
    }

    void malformedTrigramsFail() {
        // A copy is altered, so the repository's hexagram stays intact for the other tests. The
        // second check passes a good main hexagram, which leaves the changed one as the only cause
        // of the throw.
        Gua g = byCode(u"111111"_s);
        g.trigrams = u"乾"_s;
        QVERIFY_THROWS_EXCEPTION(GuaArgumentError, getZhuGuaDiZhiLiuQin(g, 1));
        QVERIFY_THROWS_EXCEPTION(GuaArgumentError, getBianGuaDiZhiLiuQin(byCode(u"000000"_s), g, 1));
    }
};

QIWU_TEST_GUILESS_MAIN(NaDiZhiPeiLiuQinTest)
#include "nadizhi_peiliuqin_test.moc"
