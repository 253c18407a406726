/*
 * Checks the hexagram table and its lookups by deriving what each entry must hold. A pure hexagram
 * is turned line by line into the other seven of its palace, and codes, names, marked lines and
 * notes are compared with that derivation. Further tests cover concurrent first loading, lookups
 * by code or name, and the errors for malformed JSON. The table is shared by the whole process, so
 * the test of lookups without a table has to come before any that loads it.
 */
#include "utils/gua_repository.h"

#include "utils/gua_errors.h"
#include "utils/nadizhi_peiliuqin.h"

#include <QSet>
#include <QtConcurrent>
#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

// Codes are written from the top line down, with 1 for an unbroken line: 兑, 011, is broken at the
// top. In a six-digit code the upper trigram comes first.
const QHash<QString, QString> kTrigramCodes{
    {u"乾"_s, u"111"_s}, {u"兑"_s, u"011"_s}, {u"离"_s, u"101"_s}, {u"震"_s, u"001"_s},
    {u"巽"_s, u"110"_s}, {u"坎"_s, u"010"_s}, {u"艮"_s, u"100"_s}, {u"坤"_s, u"000"_s},
};
const QHash<QString, QString> kImages{
    {u"乾"_s, u"天"_s}, {u"兑"_s, u"泽"_s}, {u"离"_s, u"火"_s}, {u"震"_s, u"雷"_s},
    {u"巽"_s, u"风"_s}, {u"坎"_s, u"水"_s}, {u"艮"_s, u"山"_s}, {u"坤"_s, u"地"_s},
};
// The element belongs to the palace, so all eight hexagrams of a palace share it, whatever their
// own trigrams are.
const QHash<QString, QString> kPalaceElements{
    {u"乾"_s, u"金"_s}, {u"兑"_s, u"金"_s}, {u"离"_s, u"火"_s}, {u"震"_s, u"木"_s},
    {u"巽"_s, u"木"_s}, {u"坎"_s, u"水"_s}, {u"艮"_s, u"土"_s}, {u"坤"_s, u"土"_s},
};

QString flipLine(QString code, int position) {
    const qsizetype i = 6 - position;
    code[i] = code[i] == u'1' ? u'0' : u'1';
    return code;
}

// The eight hexagrams of a palace in rank order (本宫, 一世 … 五世, 游魂, 归魂),
// derived from the pure hexagram line by line.
QStringList palaceCodes(const QString& pure) {
    QStringList codes{pure};
    QString code = pure;
    // The flips add up. From 111111 they give 111110, 111100, 111000, 110000 and 100000.
    for (int p = 1; p <= 5; ++p) codes.append(code = flipLine(code, p));
    const QString wandering = flipLine(code, 4);
    codes.append(wandering);
    // The lower half returns to that of the pure hexagram: 101000 becomes 101111.
    codes.append(wandering.first(3) + pure.sliced(3));
    return codes;
}

QString branchOf(const Gua& g, int position) {
    // The branch is the third character of the line's text.
    return nadizhi_peiliuqin::getZhuGuaDiZhiLiuQin(g, position).sliced(2, 1);
}

bool pairsAll(const Gua& g, const QSet<QString>& pairs) {
    for (int p = 1; p <= 3; ++p) {
        QString a = branchOf(g, p), b = branchOf(g, p + 3);
        if (!pairs.contains(a + b) && !pairs.contains(b + a)) return false;
    }
    return true;
}

}  // namespace

class GuaRepositoryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Must run first: nothing in this process has loaded the table yet.
    void lookupsBeforeLoadingGiveNone() {
        QCOMPARE(GuaRepository::getGuaByCode(u"111111"), nullptr);
        QCOMPARE(GuaRepository::getGuaByName(u"乾"), nullptr);
    }

    void concurrentFirstLoadsShareOneTable() {
        // The eight zeros are never read; they only make blockingMapped call getInstance eight
        // times from its thread pool.
        QList<int> starts(8);
        const QList<const GuaRepository*> seen = QtConcurrent::blockingMapped(
            starts, [](int) { return &GuaRepository::getInstance(); });
        for (const auto* repo : seen) QCOMPARE(repo, seen.first());
        QCOMPARE(seen.first()->guas().size(), 64);
    }

    // Every property the rest of the system relies on, checked against the
    // eight-palace derivation rather than against a copy of the table.
    void tableFollowsTheEightPalaces() {
        const QList<Gua>& guas = GuaRepository::getInstance().guas();
        QCOMPARE(guas.size(), 64);
        QSet<QString> codes, names, fullNames;
        const QSet<QString> clashes{u"子午"_s, u"丑未"_s, u"寅申"_s, u"卯酉"_s, u"辰戌"_s, u"巳亥"_s};
        const QSet<QString> combines{u"子丑"_s, u"寅亥"_s, u"卯戌"_s, u"辰酉"_s, u"巳申"_s, u"午未"_s};
        const int shiByRank[8] = {6, 1, 2, 3, 4, 5, 4, 3};
        for (int palace = 0; palace < 8; ++palace) {
            // The table must keep each palace together in rank order, with the pure hexagram at a
            // multiple of eight. The order of the palaces among themselves is left open.
            const Gua& pure = guas[palace * 8];
            const QString trigram = pure.trigrams.first(1);
            QVERIFY2(kTrigramCodes.contains(trigram), qPrintable(pure.name));
            QCOMPARE(pure.code, kTrigramCodes[trigram].repeated(2));
            QCOMPARE(pure.palace, trigram + u"宫"_s);
            QCOMPARE(pure.name, trigram);
            QCOMPARE(pure.fullName, trigram + u"为"_s + kImages[trigram]);
            const QStringList expectedCodes = palaceCodes(pure.code);
            for (int rank = 0; rank < 8; ++rank) {
                const Gua& g = guas[palace * 8 + rank];
                const QByteArray where = (g.name + u" rank "_s + QString::number(rank)).toUtf8();
                QVERIFY2(g.code == expectedCodes[rank], where.constData());
                QVERIFY2(g.palace == pure.palace, where.constData());
                QVERIFY2(g.element == kPalaceElements[trigram], where.constData());
                const QString upper = g.trigrams.first(1), lower = g.trigrams.sliced(1);
                // value() returns an empty text for an unknown trigram, so a wrong character fails
                // the comparison with this entry's name in the message.
                QVERIFY2(g.trigrams.size() == 2 && kTrigramCodes.value(upper) + kTrigramCodes.value(lower) == g.code,
                         where.constData());
                // Pure hexagrams follow the other naming pattern, checked above. The rest join
                // both images and the short name: 离 over 乾 gives 火天大有.
                if (rank > 0) {
                    QVERIFY2(g.fullName == kImages[upper] + kImages[lower] + g.name, where.constData());
                }
                QVERIFY2(g.shi == shiByRank[rank], where.constData());
                // The ying line lies three lines from the shi, wrapping past 6: shi 6 gives 8 % 6
                // + 1 = 3, and shi 2 gives 5.
                QVERIFY2(g.ying == (g.shi + 2) % 6 + 1, where.constData());
                QString note;
                // The order decides: a hexagram whose lines all clash or all combine gets that
                // note even at rank 6 or 7, and the rank counts only when neither holds.
                if (pairsAll(g, clashes)) note = u"六冲"_s;
                else if (pairsAll(g, combines)) note = u"六合"_s;
                else if (rank == 6) note = u"游魂"_s;
                else if (rank == 7) note = u"归魂"_s;
                QVERIFY2(g.note == note, where.constData());
                codes.insert(g.code);
                names.insert(g.name);
                fullNames.insert(g.fullName);
            }
        }
        // Counted over the whole table: a repeated code or name would leave a lookup with two
        // candidates.
        QCOMPARE(codes.size(), 64);
        QCOMPARE(names.size(), 64);
        QCOMPARE(fullNames.size(), 64);
    }

    void lookups_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("byName");
        QTest::addColumn<QString>("expectedName");  // empty: none
        QTest::newRow("code of 乾") << u"111111"_s << false << u"乾"_s;
        QTest::newRow("code of 姤") << u"111110"_s << false << u"姤"_s;
        QTest::newRow("code too short") << u"11111"_s << false << QString();
        QTest::newRow("code not binary") << u"11111x"_s << false << QString();
        // A palace name finds the palace's pure hexagram, while the suffix by itself, in the last
        // row, finds nothing.
        QTest::newRow("palace name") << u"乾宫"_s << true << u"乾"_s;
        QTest::newRow("short name") << u"乾"_s << true << u"乾"_s;
        QTest::newRow("full name") << u"乾为天"_s << true << u"乾"_s;
        QTest::newRow("two-character short name") << u"大有"_s << true << u"大有"_s;
        QTest::newRow("full name of 大有") << u"火天大有"_s << true << u"大有"_s;
        QTest::newRow("unknown name") << u"天天"_s << true << QString();
        QTest::newRow("宫 alone") << u"宫"_s << true << QString();
    }
    void lookups() {
        QFETCH(QString, query);
        QFETCH(bool, byName);
        QFETCH(QString, expectedName);
        // The static lookups give null until the table is loaded, so this makes the test work when
        // it is run alone.
        GuaRepository::getInstance();
        const Gua* g = byName ? GuaRepository::getGuaByName(query) : GuaRepository::getGuaByCode(query);
        if (expectedName.isEmpty()) {
            QCOMPARE(g, nullptr);
        } else {
            QVERIFY(g);
            QCOMPARE(g->name, expectedName);
        }
    }

    void malformedTablesAreRefused_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        // Fields without braces and without "n", so that a row can put its own "n" or "a" in front
        // and have just one fault.
        const QByteArray ok = R"("c":"111111","p":"乾宫","f":"乾为天","o":"乾乾","e":"金","s":6,"y":3)";
        QTest::newRow("not JSON") << QByteArray("[{") << u"Hexagram table is not valid JSON"_s;
        QTest::newRow("not an array") << QByteArray("{}") << u"Hexagram table is not a JSON array"_s;
        QTest::newRow("element not an object") << QByteArray("[1]") << u"Hexagram entry is not an object"_s;
        QTest::newRow("n missing") << "[{" + ok + "}]" << u"Hexagram entry: \"n\" must be a text"_s;
        QTest::newRow("n a number") << "[{\"n\":1," + ok + "}]" << u"Hexagram entry: \"n\" must be a text"_s;
        QTest::newRow("a a number") << "[{\"n\":\"乾\",\"a\":1," + ok + "}]"
                                    << u"Hexagram entry: \"a\" must be a text"_s;
        // The faulty field is one that the shared text already holds, so this row and the next
        // spell out the whole entry.
        QTest::newRow("s a text")
            << QByteArray(R"([{"n":"乾","c":"111111","p":"乾宫","f":"乾为天","o":"乾乾","e":"金","s":"6","y":3}])")
            << u"Hexagram entry: \"s\" must be an integer"_s;
        QTest::newRow("y a real")
            << QByteArray(R"([{"n":"乾","c":"111111","p":"乾宫","f":"乾为天","o":"乾乾","e":"金","s":6,"y":3.5}])")
            << u"Hexagram entry: \"y\" must be an integer"_s;
    }
    void malformedTablesAreRefused() {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        try {
            GuaRepository::parseTable(text);
            QFAIL("no error");
        } catch (const GuaTableError& e) {
            QCOMPARE(e.message(), message);
        }
    }

    // The same hexagram appears twice and both entries come back: parseTable demands neither
    // distinct codes nor a full set of 64.
    void missingOrNullNoteIsEmpty() {
        const QList<Gua> guas = GuaRepository::parseTable(
            R"([{"n":"乾","c":"111111","p":"乾宫","f":"乾为天","o":"乾乾","e":"金","s":6,"y":3},
                {"n":"乾","c":"111111","p":"乾宫","f":"乾为天","o":"乾乾","a":null,"e":"金","s":6,"y":3}])");
        QCOMPARE(guas.size(), 2);
        QCOMPARE(guas[0].note, QString());
        QCOMPARE(guas[1].note, QString());
        QCOMPARE(guas[0].shi, 6);
    }
};

QIWU_TEST_GUILESS_MAIN(GuaRepositoryTest)
#include "gua_repository_test.moc"
