// The search index of the object layer against a plain substring test of
// every record: random texts and queries, writes of every kind in between,
// files made before the index existed, and writers that bypass the index.
// Pages of records stored at once against the same records stored one by
// one, and against the same pages stored in steps beside another writer;
// many records removed at once, or all cleared, against the same removed
// one by one.
#include "model/object_db.h"
#include "model/object_db_search.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "support/test_seed.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

struct Doc {
    qint64 id = kAutoIncrement;
    std::optional<QString> title;
    QString body;
    std::optional<QStringList> tags;
    qint64 rank = 0;
};

template <bool WithIndex>
const CollectionSchema<Doc>& docSchema() {
    static const auto schema = [] {
        auto s = CollectionSchema<Doc>(u"Doc"_s, &Doc::id)
                     .property(u"title"_s, &Doc::title)
                     .property(u"body"_s, &Doc::body)
                     .property(u"tags"_s, &Doc::tags)
                     .property(u"rank"_s, &Doc::rank);
        if (WithIndex) s.searchIndex(u"search"_s, {u"title"_s, u"body"_s, u"tags"_s});
        return s;
    }();
    return schema;
}

const auto& indexed = docSchema<true>;

QString asciiLower(QString s) {
    for (QChar& c : s)
        if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
    return s;
}

// What the index must answer: one field or one tag contains the query, ASCII
// letters without case.
bool oracle(const Doc& d, const QString& query) {
    if (query.isEmpty()) return true;
    if (!query.isValidUtf16()) return false;  // half a character occurs nowhere
    const QString q = asciiLower(query);
    auto has = [&](const QString& t) { return asciiLower(t).contains(q); };
    if (d.title && has(*d.title)) return true;
    if (has(d.body)) return true;
    if (d.tags)
        for (const QString& t : *d.tags)
            if (has(t)) return true;
    return false;
}

// Letters in both cases, ideographs, a blank, a quotation mark, the field
// separator the index uses inside, and a character outside the BMP.
const QStringList kAlphabet{u"a"_s, u"A"_s, u"b"_s, u"B"_s,  u"甲"_s, u"子"_s, u"乙"_s,
                            u"丑"_s, u" "_s, u"\""_s, u"\x1f"_s, u"𝄞"_s, u"*"_s};

QString randomText(QRandomGenerator& rng, int maxLength) {
    QString s;
    const int n = int(rng.bounded(maxLength + 1));
    for (int i = 0; i < n; ++i) s += kAlphabet[qsizetype(rng.bounded(kAlphabet.size()))];
    return s;
}

Doc randomDoc(QRandomGenerator& rng) {
    Doc d;
    if (rng.bounded(4)) d.title = randomText(rng, 4);
    d.body = randomText(rng, 8);
    if (rng.bounded(3)) {
        QStringList tags;
        for (int i = int(rng.bounded(3)); i > 0; --i) tags.push_back(randomText(rng, 3));
        d.tags = tags;
    }
    return d;
}

QList<qint64> sortedIds(QList<qint64> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

// A record with unique values besides its texts: a key that takes the place
// of another record holding it, and a serial that refuses a second holder.
struct Card {
    qint64 id = kAutoIncrement;
    std::optional<QString> title;
    QString body;
    std::optional<QStringList> tags;
    std::optional<QString> key;
    std::optional<qint64> serial;
};

const CollectionSchema<Card>& cardSchema() {
    static const auto schema = CollectionSchema<Card>(u"Card"_s, &Card::id)
                                   .property(u"title"_s, &Card::title)
                                   .property(u"body"_s, &Card::body)
                                   .property(u"tags"_s, &Card::tags)
                                   .property(u"key"_s, &Card::key)
                                   .property(u"serial"_s, &Card::serial)
                                   .uniqueIndex(u"key"_s, u"key"_s, IndexConflict::Replace)
                                   .uniqueIndex(u"serial"_s, u"serial"_s, IndexConflict::Fail)
                                   .searchIndex(u"search"_s, {u"title"_s, u"body"_s, u"tags"_s});
    return schema;
}

// Everything a file holds of the cards, read past the object layer: every
// stored row, the next id, the texts the index keeps, every place of every
// piece in the index, and FTS5's own check that index and texts agree.
QStringList cardFileDump(const QString& path) {
    QStringList out;
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(raw);
        return {u"cannot open"_s};
    }
    object_db_detail::registerSearchTokenizer(raw);
    auto rows = [&](const char* sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(raw, sql, -1, &st, nullptr) != SQLITE_OK) {
            out << u"error: "_s + QString::fromUtf8(sqlite3_errmsg(raw));
            return;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList row;
            for (int c = 0; c < sqlite3_column_count(st); ++c)
                row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
            out << row.join(u'|');
        }
        sqlite3_finalize(st);
    };
    rows("SELECT * FROM Card ORDER BY id");
    rows("SELECT seq FROM sqlite_sequence WHERE name = 'Card'");
    rows("SELECT id, c0 FROM Card__search_content ORDER BY id");
    sqlite3_exec(raw, "CREATE VIRTUAL TABLE temp.pieces USING fts5vocab(main, Card__search, instance)", nullptr,
                 nullptr, nullptr);
    rows("SELECT term, doc, col, offset FROM temp.pieces ORDER BY term, doc, offset");
    if (sqlite3_exec(raw, "INSERT INTO Card__search(Card__search) VALUES ('integrity-check')", nullptr, nullptr,
                     nullptr) != SQLITE_OK)
        out << u"integrity: "_s + QString::fromUtf8(sqlite3_errmsg(raw));
    sqlite3_close(raw);
    return out;
}

Card randomCard(QRandomGenerator& rng, const QList<qint64>& stored) {
    const Doc d = randomDoc(rng);
    Card c{.title = d.title, .body = d.body, .tags = d.tags};
    if (!stored.isEmpty() && rng.bounded(4) == 0) c.id = stored[qsizetype(rng.bounded(stored.size()))];
    if (rng.bounded(3) == 0) c.key = u"k"_s + QString::number(rng.bounded(12));
    return c;
}

}  // namespace

class ObjectDbSearchTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void matchesLikeASubstringTest();
    void queriesOfEveryLength_data();
    void queriesOfEveryLength();
    void fileWithoutIndexGetsItBuilt();
    void writesBehindTheIndexAreCaughtUp();
    void alteredIndexTableIsMadeAnew();
    void pageWritesEqualRowWrites();
    void pageInStepsBesideAnotherWriterEqualsOnePage();
    void failedPageLeavesNothing();
    void removalOfManyEqualsRemovalsOneByOne_data();
    void removalOfManyEqualsRemovalsOneByOne();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void ObjectDbSearchTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Random records and queries, with puts, replacements, deletions and a
// clear in between; every answer and every count equals the plain test.
void ObjectDbSearchTest::matchesLikeASubstringTest() {
    QRandomGenerator rng(test::testSeed());
    auto db = ObjectDatabase::open({&indexed()}, m_dir->path(), u"docs"_s);
    auto docs = db->collection(indexed());
    QHash<qint64, Doc> model;

    for (int round = 0; round < 6; ++round) {
        db->writeTxn([&] {
            for (int i = 0; i < 40; ++i) {
                Doc d = randomDoc(rng);
                if (!model.isEmpty() && rng.bounded(3) == 0) d.id = model.keys()[qsizetype(rng.bounded(model.size()))];
                docs.put(d);
                model.insert(d.id, d);
            }
            for (int i = 0; i < 5 && !model.isEmpty(); ++i) {
                const qint64 id = model.keys()[qsizetype(rng.bounded(model.size()))];
                docs.remove(id);
                model.remove(id);
            }
        });
        if (round == 3) {
            db->writeTxn([&] { docs.clear(); });
            model.clear();
        }
        for (int q = 0; q < 60; ++q) {
            QString query;
            if (!model.isEmpty() && q % 2 == 0) {
                // A piece of a stored text, so that most of these find something.
                const Doc& d = model[model.keys()[qsizetype(rng.bounded(model.size()))]];
                const QString from = d.body.isEmpty() ? randomText(rng, 4) : d.body;
                const int start = from.isEmpty() ? 0 : int(rng.bounded(from.size()));
                query = from.mid(start, 1 + int(rng.bounded(4)));
            } else {
                query = randomText(rng, 4);
            }
            QList<qint64> expected;
            for (const Doc& d : model)
                if (oracle(d, query)) expected.push_back(d.id);
            const Query<Doc> found = docs.where(Filter::searchMatches(u"search"_s, query));
            QList<qint64> got;
            for (const Doc& d : found.findAll()) got.push_back(d.id);
            QVERIFY2(sortedIds(got) == sortedIds(expected), qPrintable(u"query [%1]"_s.arg(query)));
            QCOMPARE(found.count(), qint64(expected.size()));
        }
    }
}

void ObjectDbSearchTest::queriesOfEveryLength_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QList<int>>("expected");  // positions in the stored list
    QTest::newRow("one character at a field's end") << u"寅"_s << QList<int>{0, 2};
    QTest::newRow("one character inside a field") << u"丙"_s << QList<int>{0, 1, 2};
    QTest::newRow("two characters") << u"丙寅"_s << QList<int>{0, 2};
    QTest::newRow("four characters, one field") << u"丙寅 丁"_s << QList<int>{2};
    QTest::newRow("never across two fields") << u"寅甲"_s << QList<int>{};
    QTest::newRow("never across two tags") << u"用神忌"_s << QList<int>{};
    QTest::newRow("whole tag") << u"用神"_s << QList<int>{1};
    QTest::newRow("ASCII letters without case") << u"ai"_s << QList<int>{1};
    QTest::newRow("other letters exactly") << u"é"_s << QList<int>{};
    QTest::newRow("quotation mark") << u"\"x"_s << QList<int>{2};
    QTest::newRow("nothing") << u"无此"_s << QList<int>{};
    QTest::newRow("empty matches all") << u""_s << QList<int>{0, 1, 2};
}

void ObjectDbSearchTest::queriesOfEveryLength() {
    QFETCH(QString, query);
    QFETCH(QList<int>, expected);
    auto db = ObjectDatabase::open({&indexed()}, m_dir->path(), u"docs"_s);
    auto docs = db->collection(indexed());
    QList<qint64> ids;
    db->writeTxn([&] {
        ids.push_back(docs.put(Doc{.title = u"丙寅"_s, .body = u"甲子"_s}));
        ids.push_back(docs.put(Doc{.body = u"丙"_s, .tags = QStringList{u"用神"_s, u"忌"_s, u"AI É"_s}}));
        ids.push_back(docs.put(Doc{.title = u"丙寅 丁卯"_s, .body = u"\"x"_s}));
    });
    QList<qint64> want;
    for (int i : expected) want.push_back(ids[i]);
    QList<qint64> got;
    for (const Doc& d : docs.where(Filter::searchMatches(u"search"_s, query)).findAll()) got.push_back(d.id);
    QCOMPARE(got, want);
}

// A file written before the index existed opens with the index filled from
// its records.
void ObjectDbSearchTest::fileWithoutIndexGetsItBuilt() {
    {
        auto old = ObjectDatabase::open({&docSchema<false>()}, m_dir->path(), u"old"_s);
        old->writeTxn([&] { old->collection(docSchema<false>()).put(Doc{.body = u"乾为天"_s}); });
    }
    auto db = ObjectDatabase::open({&indexed()}, m_dir->path(), u"old"_s);
    QCOMPARE(db->collection(indexed()).where(Filter::searchMatches(u"search"_s, u"为天"_s)).count(), 1);
}

// Another program may write the file without the index: its writes work, a
// changed record reaches the index at its next write here, and added or
// removed records at the next opening.
void ObjectDbSearchTest::writesBehindTheIndexAreCaughtUp() {
    qint64 id = 0;
    {
        auto db = ObjectDatabase::open({&indexed()}, m_dir->path(), u"docs"_s);
        db->writeTxn([&] { id = db->collection(indexed()).put(Doc{.body = u"坎为水"_s}); });
    }
    sqlite3* raw = nullptr;
    QCOMPARE(sqlite3_open_v2(QString(m_dir->path() + u"/docs.isar"_s).toUtf8().constData(), &raw,
                             SQLITE_OPEN_READWRITE, nullptr),
             SQLITE_OK);
    QCOMPARE(sqlite3_exec(raw, "INSERT INTO Doc (body) VALUES ('离为火')", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);

    auto db = ObjectDatabase::open({&indexed()}, m_dir->path(), u"docs"_s);
    auto docs = db->collection(indexed());
    QCOMPARE(docs.where(Filter::searchMatches(u"search"_s, u"离为"_s)).count(), 1);
    Doc changed = *docs.get(id);
    changed.body = u"震为雷"_s;
    db->writeTxn([&] { docs.put(changed); });
    QCOMPARE(docs.where(Filter::searchMatches(u"search"_s, u"坎为"_s)).count(), 0);
    QCOMPARE(docs.where(Filter::searchMatches(u"search"_s, u"震为"_s)).count(), 1);
}

// An index table that is not the one this version makes (another layout, an
// altered file) is replaced by a correct one.
void ObjectDbSearchTest::alteredIndexTableIsMadeAnew() {
    {
        auto old = ObjectDatabase::open({&docSchema<false>()}, m_dir->path(), u"docs"_s);
        old->writeTxn([&] { old->collection(docSchema<false>()).put(Doc{.body = u"艮为山"_s}); });
    }
    sqlite3* raw = nullptr;
    sqlite3_open_v2(QString(m_dir->path() + u"/docs.isar"_s).toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE,
                    nullptr);
    QCOMPARE(sqlite3_exec(raw,
                          "CREATE VIRTUAL TABLE Doc__search USING fts5(text);"
                          "INSERT INTO Doc__search(rowid, text) VALUES (1, 'wrong')",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    sqlite3_close(raw);

    auto db = ObjectDatabase::open({&indexed()}, m_dir->path(), u"docs"_s);
    QCOMPARE(db->collection(indexed()).where(Filter::searchMatches(u"search"_s, u"为山"_s)).count(), 1);
    QCOMPARE(db->collection(indexed()).where(Filter::searchMatches(u"search"_s, u"wrong"_s)).count(), 0);
}

// The same random pages stored by putAll in one file and record by record in
// another: replacements of stored records, a record twice in one page, keys
// that take another record's place, deletions in between. The files end up
// holding the same rows, the same index, and the same commits reach the
// watchers; every search answers alike.
void ObjectDbSearchTest::pageWritesEqualRowWrites() {
    QRandomGenerator rng(test::testSeed());
    auto byRow = ObjectDatabase::open({&cardSchema()}, m_dir->path(), u"rows"_s);
    auto byPage = ObjectDatabase::open({&cardSchema()}, m_dir->path(), u"pages"_s);
    auto rowCards = byRow->collection(cardSchema());
    auto pageCards = byPage->collection(cardSchema());
    QSignalSpy rowCommits(byRow.get(), &ObjectDatabase::collectionChanged);
    QSignalSpy pageCommits(byPage.get(), &ObjectDatabase::collectionChanged);
    QList<qint64> stored;

    for (int round = 0; round < 8; ++round) {
        QList<Card> page;
        for (int i = int(rng.bounded(1, 60)); i > 0; --i) page.push_back(randomCard(rng, stored));
        if (!page.isEmpty() && page.front().id != kAutoIncrement) page.push_back(page.front());  // twice in one page
        QList<Card> rowPage = page;
        QList<qint64> rowIds;
        byRow->writeTxn([&] {
            for (Card& c : rowPage) rowIds.push_back(rowCards.put(c));
        });
        QList<qint64> pageIds;
        byPage->writeTxn([&] { pageIds = pageCards.putAll(page); });
        QCOMPARE(pageIds, rowIds);
        for (qsizetype i = 0; i < page.size(); ++i) QCOMPARE(page[i].id, rowIds[i]);
        for (qint64 id : rowIds)
            if (!stored.contains(id)) stored.push_back(id);
        QCOMPARE(pageCommits.size(), rowCommits.size());
        const auto rowChange = rowCommits.takeLast().at(0).value<CollectionChange>();
        const auto pageChange = pageCommits.takeLast().at(0).value<CollectionChange>();
        QCOMPARE(pageChange.ids, rowChange.ids);

        if (round % 3 == 2) {
            const qint64 gone = stored.takeAt(qsizetype(rng.bounded(stored.size())));
            byRow->writeTxn([&] { rowCards.remove(gone); });
            byPage->writeTxn([&] { pageCards.remove(gone); });
        }
        QCOMPARE(cardFileDump(byPage->path()), cardFileDump(byRow->path()));
    }
    const QStringList dump = cardFileDump(byPage->path());
    QVERIFY2(!dump.filter(u"integrity"_s).size() && !dump.filter(u"error"_s).size(), qPrintable(dump.join(u'\n')));
    for (int q = 0; q < 60; ++q) {
        const QString query = randomText(rng, 3);
        QList<qint64> viaRows, viaPages;
        for (const Card& c : rowCards.where(Filter::searchMatches(u"search"_s, query)).findAll()) viaRows << c.id;
        for (const Card& c : pageCards.where(Filter::searchMatches(u"search"_s, query)).findAll()) viaPages << c.id;
        QVERIFY2(viaPages == viaRows, qPrintable(u"query [%1]"_s.arg(query)));
    }
}

// A page stored in steps (putAllYielding, as the sync's worker stores one
// while the UI thread saves a case): a step ends once its texts grow long,
// or once another thread waits for the writer, and fills the index for its
// own records; then the caller commits and stores the rest in a
// transaction of its own. Long records, replacements across steps, keys
// that take the place of a record an earlier step stored: the file ends up
// holding what one putAll of each page leaves, index and all.
void ObjectDbSearchTest::pageInStepsBesideAnotherWriterEqualsOnePage() {
    QRandomGenerator rng(test::testSeed());
    auto whole = ObjectDatabase::open({&cardSchema()}, m_dir->path(), u"whole"_s);
    auto stepped = ObjectDatabase::open({&cardSchema(), &indexed()}, m_dir->path(), u"stepped"_s);
    auto wholeCards = whole->collection(cardSchema());
    auto steppedCards = stepped->collection(cardSchema());
    // From the fourth page on, another thread keeps coming for the writer;
    // before, the steps end by their texts' length alone.
    std::atomic<bool> done = false;
    std::thread other;
    const auto stop = [&] {
        done = true;
        if (other.joinable()) other.join();
    };
    const auto stopAtExit = qScopeGuard(stop);

    QList<qint64> stored;
    for (int round = 0; round < 6; ++round) {
        if (round == 3) {
            other = std::thread([&] {
                auto docs = stepped->collection(indexed());
                while (!done) stepped->writeTxn([&] { docs.put(Doc{.body = u"旁"_s}); });
            });
        }
        QList<Card> page;
        for (int i = int(rng.bounded(1, 20)); i > 0; --i) {
            Card c = randomCard(rng, stored);
            if (rng.bounded(3) == 0) {
                c.body.clear();
                while (c.body.size() < 35000) c.body += kAlphabet[qsizetype(rng.bounded(kAlphabet.size()))];
            }
            page.push_back(c);
        }
        if (page.front().id != kAutoIncrement) page.push_back(page.front());  // twice in one page
        QList<qint64> wholeIds;
        whole->writeTxn([&] { wholeIds = wholeCards.putAll(page); });
        QList<qint64> steppedIds;
        while (steppedIds.size() < page.size()) {
            const QList<Card> rest = page.mid(steppedIds.size());
            stepped->writeTxn([&] { steppedIds += steppedCards.putAllYielding(rest); });
        }
        QCOMPARE(steppedIds, wholeIds);
        for (qint64 id : wholeIds)
            if (!stored.contains(id)) stored.push_back(id);
    }
    stop();
    const QStringList dump = cardFileDump(stepped->path());
    QVERIFY2(!dump.filter(u"integrity"_s).size() && !dump.filter(u"error"_s).size(), qPrintable(dump.mid(0, 20).join(u'\n')));
    QVERIFY(dump == cardFileDump(whole->path()));
}

// A page whose third record breaks a unique index stores none of its
// records, in rows or index. In a nested step the transaction goes on and
// commits the rest; directly in the outermost transaction none of that
// transaction commits, nor a nested step after the failure. The records keep
// the ids they came with; a page outside a write transaction is refused.
void ObjectDbSearchTest::failedPageLeavesNothing() {
    auto failed = ObjectDatabase::open({&cardSchema()}, m_dir->path(), u"failed"_s);
    auto clean = ObjectDatabase::open({&cardSchema()}, m_dir->path(), u"clean"_s);
    auto failedCards = failed->collection(cardSchema());
    auto cleanCards = clean->collection(cardSchema());
    const QList<Card> first{Card{.title = u"甲子"_s, .body = u"乾为天"_s, .serial = 1},
                            Card{.body = u"坤为地"_s, .tags = QStringList{u"用神"_s}, .key = u"a"_s}};
    QList<Card> second{Card{.body = u"水雷屯"_s, .key = u"a"_s}, Card{.id = 1, .body = u"山水蒙"_s, .serial = 1},
                       Card{.body = u"水天需"_s, .serial = 1}};
    const Card last{.body = u"天水讼"_s};
    const auto refused = [&] {
        try {
            failedCards.putAll(second);
        } catch (const DbError& e) {
            return e.kind() == DbError::Kind::Constraint;
        }
        return false;
    };

    QVERIFY_THROWS_EXCEPTION(DbError, failedCards.putAll(second));
    QSignalSpy commits(failed.get(), &ObjectDatabase::collectionChanged);
    failed->writeTxn([&] {
        failedCards.putAll(first);
        QVERIFY(failed->writeTxn(refused));
        failedCards.put(last);
    });
    clean->writeTxn([&] {
        cleanCards.putAll(first);
        cleanCards.put(last);
    });
    for (qsizetype i = 0; i < second.size(); ++i) QCOMPARE(second[i].id, i == 1 ? 1 : kAutoIncrement);
    const QStringList committed = cardFileDump(failed->path());
    QCOMPARE(committed, cardFileDump(clean->path()));
    QCOMPARE(commits.size(), 1);
    QCOMPARE(commits.at(0).at(0).value<CollectionChange>().ids, (QSet<qint64>{1, 2, 3}));
    QCOMPARE(failedCards.where(Filter::searchMatches(u"search"_s, u"坤为"_s)).count(), 1);
    QCOMPARE(failedCards.where(Filter::searchMatches(u"search"_s, u"山水"_s)).count(), 0);

    QVERIFY_THROWS_EXCEPTION(DbError, failed->writeTxn([&] {
        failedCards.put(Card{.body = u"火天大有"_s});
        QVERIFY(refused());
        failedCards.put(last);
    }));
    QVERIFY_THROWS_EXCEPTION(DbError, failed->writeTxn([&] {
        QVERIFY(refused());
        failed->writeTxn([&] { failedCards.put(last); });
    }));
    QCOMPARE(cardFileDump(failed->path()), committed);
    QCOMPARE(commits.size(), 1);
}

void ObjectDbSearchTest::removalOfManyEqualsRemovalsOneByOne_data() {
    QTest::addColumn<int>("removed");    // records removed, of 60; 60 with `clear`: the collection cleared
    QTest::addColumn<bool>("longGo");    // the removed ones are the long ones (else the 12 long ones stay)
    QTest::addColumn<bool>("clear");
    // Too few to weigh: each record's pieces are taken out.
    QTest::newRow("a few records") << 10 << false << false;
    // Weighed: most of the text stays, so the pieces of each go.
    QTest::newRow("many short records among long ones") << 40 << false << false;
    // Weighed: most of the text goes, so the rest is indexed anew.
    QTest::newRow("the long records, most of the text") << 20 << true << false;
    QTest::newRow("every record but one") << 59 << true << false;
    QTest::newRow("cleared") << 60 << true << true;
}

// Many records removed in one call (removeAll), or the collection cleared,
// leave the file as removing each record on its own does: rows, the index's
// texts and every place of every piece, the same watchers told, the same
// answers to searches, and a file whose index FTS5 finds whole, which later
// writes keep up to date.
void ObjectDbSearchTest::removalOfManyEqualsRemovalsOneByOne() {
    QFETCH(int, removed);
    QFETCH(bool, longGo);
    QFETCH(bool, clear);
    QRandomGenerator rng(test::testSeed());
    auto oneByOne = ObjectDatabase::open({&cardSchema()}, m_dir->path(), u"rows"_s);
    auto atOnce = ObjectDatabase::open({&cardSchema()}, m_dir->path(), u"many"_s);
    auto rowCards = oneByOne->collection(cardSchema());
    auto manyCards = atOnce->collection(cardSchema());
    QList<Card> cards;
    QList<qint64> longOnes, shortOnes;
    for (int i = 0; i < 60; ++i) {
        Card c = randomCard(rng, {});
        c.key = u"k"_s + QString::number(i);
        if (i % 5 == 0)
            while (c.body.size() < 20000) c.body += kAlphabet[qsizetype(rng.bounded(kAlphabet.size()))];
        cards.push_back(c);
    }
    QList<qint64> ids;
    oneByOne->writeTxn([&] { ids = rowCards.putAll(cards); });
    atOnce->writeTxn([&] { QCOMPARE(manyCards.putAll(cards), ids); });
    for (qsizetype i = 0; i < ids.size(); ++i) (i % 5 == 0 ? longOnes : shortOnes).push_back(ids[i]);
    QList<qint64> gone = longGo ? longOnes + shortOnes : shortOnes + longOnes;
    gone = gone.mid(0, removed);
    gone.push_back(100000);  // no such record

    QSignalSpy rowCommits(oneByOne.get(), &ObjectDatabase::collectionChanged);
    QSignalSpy manyCommits(atOnce.get(), &ObjectDatabase::collectionChanged);
    qint64 rowCount = 0;
    oneByOne->writeTxn([&] {
        for (qint64 id : gone) rowCount += rowCards.remove(id) ? 1 : 0;
    });
    QCOMPARE(rowCount, qint64(removed));
    if (clear) {
        atOnce->writeTxn([&] { manyCards.clear(); });
        QVERIFY(manyCommits.takeLast().at(0).value<CollectionChange>().cleared);
    } else {
        atOnce->writeTxn([&] { QCOMPARE(manyCards.removeAll(gone), qint64(removed)); });
        QCOMPARE(manyCommits.takeLast().at(0).value<CollectionChange>().ids,
                 rowCommits.takeLast().at(0).value<CollectionChange>().ids);
    }
    QStringList dump = cardFileDump(atOnce->path());
    QVERIFY2(!dump.filter(u"integrity"_s).size() && !dump.filter(u"error"_s).size(), qPrintable(dump.mid(0, 20).join(u'\n')));
    QVERIFY(dump == cardFileDump(oneByOne->path()));

    // Later writes go on into the index as before.
    Card later = randomCard(rng, {});
    later.body += u"后来"_s;
    oneByOne->writeTxn([&] { rowCards.put(later); });
    later.id = kAutoIncrement;
    atOnce->writeTxn([&] { manyCards.put(later); });
    dump = cardFileDump(atOnce->path());
    QVERIFY(dump == cardFileDump(oneByOne->path()));
    for (int q = 0; q < 40; ++q) {
        const QString query = q == 0 ? u"后来"_s : randomText(rng, 3);
        QList<qint64> viaRows, viaMany;
        for (const Card& c : rowCards.where(Filter::searchMatches(u"search"_s, query)).findAll()) viaRows << c.id;
        for (const Card& c : manyCards.where(Filter::searchMatches(u"search"_s, query)).findAll()) viaMany << c.id;
        QVERIFY2(viaMany == viaRows, qPrintable(u"query [%1]"_s.arg(query)));
    }
}

QIWU_TEST_GUILESS_MAIN(ObjectDbSearchTest)
#include "object_db_search_test.moc"
