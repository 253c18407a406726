// Case snapshots, their canonical text, hash and version, views, refs and
// labels, and the database instance id. The expected texts and digests were
// written independently of the code (a sorted-key JSON encoder elsewhere).
#include "service/case_store_fixture.h"

#include "service/case_store_rows.h"
#include "utils/json_util.h"

#include <QRegularExpression>
#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Checks the JSON form in which a case is compared, versioned and shown. Model records are turned
// into snapshots, and fixed canonical texts and digests pin down the key names, number forms and
// escapes that the versions depend on. The reverse path rebuilds a model from a snapshot and must
// yield an equal snapshot again, or throw when a value is damaged. Later tests use the snapshot's
// version for sync comparison and views, and the last ones open a real database to check refs and
// the instance id that refs carry.
Bazi goldenBazi() {
    // The last QTime argument is milliseconds, so the golden text ends in 05.006Z. The fixed UTC
    // times keep that text the same on machines in other time zones.
    Bazi b = Bazi::create(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 6), Qt::UTC));
    b.id = 7;
    b.name = u"张三"_s;
    b.gender = 0;
    b.date = QDateTime(QDate(1990, 5, 17), QTime(0, 30), Qt::UTC);
    b.isSolar = true;
    b.region = u"北京"_s;
    // An integral value in a real field: the golden text must show 120.0, since 120 would give
    // another hash.
    b.longitude = 120;
    // Holds a newline, quotes, a backslash and a control character, so the golden text covers the
    // escapes JSON requires next to unescaped Chinese.
    b.summary = u"第一行\n\"引号\"\\\u0001"_s;
    b.tags = QStringList{u"事业"_s, u"婚姻"_s};
    b.siZhu = u"庚午 辛巳 庚辰 庚辰"_s;
    b.objectId = u"abc123"_s;
    b.updatedAt = QDateTime(QDate(2024, 1, 3), QTime(0, 0), Qt::UTC);
    return b;
}

// A reading dated by a month and day text instead of a calendar date. Clearing date and bianGua
// shows that unset fields appear in the snapshot as null and are not left out.
Liuyao goldenLiuyao() {
    Liuyao l = sampleLiuyao();
    l.id = 3;
    l.date.reset();
    l.ganZhiDate = u"寅-甲子"_s;
    l.bianGua.reset();
    l.createdAt = QDateTime(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC);
    return l;
}

// Returns the keys in the order the map holds them, so comparing the result with a list checks
// order as well as presence.
QStringList keysIn(const OrderedJson& map) {
    QStringList keys;
    for (auto it = map.begin(); it != map.end(); ++it) keys.append(QString::fromStdString(it.key()));
    return keys;
}

OrderedJson expectedJson(const char* text) { return OrderedJson::parse(text); }

}  // namespace

// Qt Test runs a slot once for each row that its _data partner adds. Most tests here call static
// functions of CaseStore; those that need a database build their own CaseDbFixture, so no rows
// carry over between them.
class CaseStoreSnapshotTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void canonicalText_data();
    void canonicalText();
    void hashOfTextKeepsQuotes();
    void snapshotKeysInOrder();
    void goldenSnapshots_data();
    void goldenSnapshots();
    void modelFromSnapshotRestoresRecord_data();
    void modelFromSnapshotRestoresRecord();
    void modelFromSnapshotRejectsDamage_data();
    void modelFromSnapshotRejectsDamage();
    void versionIgnoresSyncFields();
    void versionSurvivesStoredJson();
    void sameSyncRecord();
    void viewDropsObjectIdAndAddsRefAndVersion();
    void labelBounds_data();
    void labelBounds();
    void refChecks_data();
    void refChecks();
    void databaseIdIsMadeOnceAndKept();
    void databaseIdWaitsForCurrentCheck();
};

void CaseStoreSnapshotTest::canonicalText_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("expected");
    // The map inside the list is sorted too, so c comes before d at the second level.
    QTest::newRow("nested keys sorted, lists kept")
        << uR"({"b": 1, "a": [{"d": 2, "c": 3}]})"_s << uR"({"a":[{"c":3,"d":2}],"b":1})"_s;
    // 120.0 and 120 stay two different texts and so get two different hashes. Code that turns one
    // into the other changes a case's version.
    QTest::newRow("integral real keeps .0") << u"[120.0, 120, -0.5, 0.1]"_s << u"[120.0,120,-0.5,0.1]"_s;
    QTest::newRow("only required escapes")
        << u"[\"中\\u0001\\n\\\"\\\\/\"]"_s << u"[\"中\\u0001\\n\\\"\\\\/\"]"_s;
    // U+FFFF sorts after the surrogate pair of U+1F600 by UTF-16 code units,
    // before it by code points.
    QTest::newRow("keys by UTF-16 code units")
        << u"{\"\\uffff\": 1, \"\\ud83d\\ude00\": 2, \"a\": 3}"_s << u"{\"a\":3,\"😀\":2,\"\uffff\":1}"_s;
    QTest::newRow("literals") << u"{\"t\": true, \"f\": false, \"n\": null}"_s << u"{\"f\":false,\"n\":null,\"t\":true}"_s;
}

void CaseStoreSnapshotTest::canonicalText() {
    QFETCH(QString, json);
    QFETCH(QString, expected);
    const OrderedJson value = OrderedJson::parse(json.toStdString());
    QCOMPARE(QString::fromStdString(CaseStore::canonical(value).dump(-1, ' ', false)), expected);
    // Ties the hash to the text: it is the SHA-256 of the UTF-8 bytes of the canonical form, so a
    // change to either shows up here.
    QCOMPARE(CaseStore::hash(value), json_util::sha256Hex(expected.toUtf8()));
}

// A text value is hashed in its JSON form, quotes included: five bytes for "abc", not three.
void CaseStoreSnapshotTest::hashOfTextKeepsQuotes() {
    QCOMPARE(CaseStore::hash(OrderedJson("abc")), u"6cc43f858fbb763301637b5af970e2a46b46f461f27e5a0f41e009c59b827b25"_s);
}

// The snapshot itself keeps a fixed reading order that starts with type, id and label. Sorting
// belongs to the canonical text and must not leak into it.
void CaseStoreSnapshotTest::snapshotKeysInOrder() {
    Bazi noDate = sampleBazi();
    noDate.date.reset();
    const CaseSnapshot bazi = CaseStore::snapshotOf(noDate);
    QCOMPARE(keysIn(bazi), (QStringList{u"type"_s, u"id"_s, u"label"_s, u"gender"_s, u"date"_s, u"isLunar"_s,
                                        u"isSolar"_s, u"region"_s, u"longitude"_s, u"summary"_s, u"tags"_s,
                                        u"createdAt"_s, u"siZhu"_s, u"objectId"_s, u"updatedAt"_s}));
    // The snapshot is const, and reading an absent key of a const JSON map is undefined. The key
    // list compared above has to pass first, which makes this lookup valid.
    QVERIFY(bazi["date"].is_null());
    QVERIFY(bazi["objectId"].is_null());

    const CaseSnapshot liuyao = CaseStore::snapshotOf(goldenLiuyao());
    QCOMPARE(keysIn(liuyao), (QStringList{u"type"_s, u"id"_s, u"label"_s, u"date"_s, u"ganZhiDate"_s, u"zhuaGua"_s,
                                          u"bianGua"_s, u"yaoList"_s, u"summary"_s, u"tags"_s, u"createdAt"_s,
                                          u"objectId"_s, u"updatedAt"_s}));
    QVERIFY(liuyao["date"].is_null());
    QCOMPARE(str(liuyao["ganZhiDate"]), u"寅-甲子"_s);
}

// The canonical column includes objectId and updatedAt, but the version leaves them out, so the
// version is not simply the hash of the text beside it.
void CaseStoreSnapshotTest::goldenSnapshots_data() {
    QTest::addColumn<QString>("canonical");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("isBazi");
    QTest::newRow("bazi") << uR"({"createdAt":"2024-01-02T03:04:05.006Z","date":"1990-05-17T00:30:00.000Z","gender":0,"id":7,"isLunar":false,"isSolar":true,"label":"张三","longitude":120.0,"objectId":"abc123","region":"北京","siZhu":"庚午 辛巳 庚辰 庚辰","summary":"第一行\n\"引号\"\\\u0001","tags":["事业","婚姻"],"type":"bazi","updatedAt":"2024-01-03T00:00:00.000Z"})"_s
                          << u"76fa3eb8f64415d5f45cc0e1c69129b68693d6eebdd3759e0f421a45a24bf587"_s << true;
    // The last of the six line names is the yin one, and 姤 has its single yin line at the bottom,
    // so yaoList runs from the top line down.
    QTest::newRow("liuyao cast on a month and day")
        << uR"({"bianGua":null,"createdAt":"2024-03-01T12:00:00.000Z","date":null,"ganZhiDate":"寅-甲子","id":3,"label":"问工作","objectId":null,"summary":null,"tags":null,"type":"liuyao","updatedAt":null,"yaoList":["shaoyang","shaoyang","shaoyang","shaoyang","shaoyang","laoyin"],"zhuaGua":"姤"})"_s
        << u"5998cf6ebd011dcc0dc60641a227b44655fba48bea045ccf6c578b22e5868d40"_s << false;
}

void CaseStoreSnapshotTest::goldenSnapshots() {
    QFETCH(QString, canonical);
    QFETCH(QString, version);
    QFETCH(bool, isBazi);
    const CaseSnapshot s = isBazi ? CaseStore::snapshotOf(goldenBazi()) : CaseStore::snapshotOf(goldenLiuyao());
    // Comparing the text before the version makes a failure readable: a wrong field shows as a
    // text difference and not just as another digest.
    QCOMPARE(QString::fromStdString(json_util::canonicalDump(s)), canonical);
    QCOMPARE(CaseStore::versionOf(s), version);
}

// The rows are snapshots, not models, because the test compares snapshots. That is why even a
// record created at the current moment can serve as a row.
void CaseStoreSnapshotTest::modelFromSnapshotRestoresRecord_data() {
    QTest::addColumn<CaseSnapshot>("snapshot");
    Bazi minimal = Bazi::create(QDateTime::currentDateTime());
    minimal.id = 1;
    Liuyao local = sampleLiuyao();
    local.id = 9;
    // Tags and summary are set but empty here, while the golden reading has neither. The round
    // trip must give back the same JSON value in both cases.
    local.tags = QStringList{};
    local.summary = u""_s;
    local.objectId = u"rec1"_s;
    local.updatedAt = QDateTime(QDate(2024, 3, 2), QTime(1, 2, 3, 4), Qt::LocalTime);
    Liuyao fiveLines = sampleLiuyao();
    fiveLines.id = 2;
    // Five names where a full reading has six. Such a record must still be readable instead of
    // being refused as damage.
    fiveLines.setStoredYaoNames({u"shaoyin"_s, u"shaoyin"_s, u"shaoyin"_s, u"shaoyin"_s, u"shaoyin"_s});
    Bazi full = sampleBazi();
    full.id = 5;
    // The collection keeps a line name it does not know rather than guess a
    // hexagram; the store must read back what it wrote of such a case.
    Liuyao unknownLine = sampleLiuyao();
    unknownLine.id = 4;
    unknownLine.setStoredYaoNames(
        {u"shaoyang"_s, u"x"_s, u"shaoyang"_s, u"shaoyang"_s, u"shaoyang"_s, u"laoyin"_s});
    // Moments a QDateTime holds but 64-bit microseconds do not: a chart's
    // record id of the smallest integer, a six-digit year from a time text.
    Bazi farOff = goldenBazi();
    // In microseconds this is -9223372036854776000, which lies 192 below the smallest 64-bit
    // integer, so a conversion through microseconds would overflow.
    farOff.createdAt = QDateTime::fromMSecsSinceEpoch(-9223372036854776, Qt::UTC);
    // About a million years back is roughly -3.2e19 microseconds, while 64 bits reach to about
    // -9.2e18.
    farOff.date = QDateTime(QDate(-999999, 1, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("full bazi in local time") << CaseStore::snapshotOf(full);
    QTest::newRow("bazi without birth data") << CaseStore::snapshotOf(minimal);
    QTest::newRow("golden bazi in UTC") << CaseStore::snapshotOf(goldenBazi());
    QTest::newRow("liuyao with empty tags and summary") << CaseStore::snapshotOf(local);
    QTest::newRow("liuyao on a month and day") << CaseStore::snapshotOf(goldenLiuyao());
    QTest::newRow("liuyao kept with five lines") << CaseStore::snapshotOf(fiveLines);
    QTest::newRow("liuyao kept with an unknown line name") << CaseStore::snapshotOf(unknownLine);
    QTest::newRow("moments beyond 64-bit microseconds") << CaseStore::snapshotOf(farOff);
}

// Goes from snapshot to model and back, and expects an equal snapshot. A field that
// modelFromSnapshot forgets shows up as a difference in the second snapshot.
void CaseStoreSnapshotTest::modelFromSnapshotRestoresRecord() {
    QFETCH(CaseSnapshot, snapshot);
    const CaseModel model = CaseStore::modelFromSnapshot(snapshot);
    QCOMPARE(CaseStore::caseTypeOf(model), str(snapshot["type"]));
    QCOMPARE(CaseStore::snapshotOf(model), snapshot);
    // Equal snapshots cannot show a model's time zone, because the texts are in UTC, so it is
    // checked on the model itself. A failing QCOMPARE returns from the lambda alone, but the
    // failure is still recorded for the test.
    std::visit(
        [](const auto& r) {
            if (r.updatedAt) QCOMPARE(r.updatedAt->timeSpec(), Qt::LocalTime);
        },
        model);
    if (const Bazi* b = std::get_if<Bazi>(&model); b && b->date) QCOMPARE(b->date->timeSpec(), Qt::LocalTime);
}

// A row puts one wrong value into an otherwise good golden snapshot. The value column is JSON
// text, so "3" with quotes is a text and 3.5 a real number.
void CaseStoreSnapshotTest::modelFromSnapshotRejectsDamage_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("isBazi");
    QTest::newRow("id as text") << u"id"_s << u"\"3\""_s << false;
    QTest::newRow("id as real") << u"id"_s << u"3.5"_s << true;
    QTest::newRow("liuyao without creation time") << u"createdAt"_s << u"null"_s << false;
    // Only the kind of the entry is wrong here. A text that names no known line is accepted, as
    // the unknown line row of the round trip shows.
    QTest::newRow("line that is no text") << u"yaoList"_s << uR"(["shaoyang",6,"shaoyang","shaoyang","shaoyang","laoyin"])"_s
                                          << false;
    QTest::newRow("lines not a list") << u"yaoList"_s << u"\"shaoyang\""_s << false;
    QTest::newRow("liuyao label missing") << u"label"_s << u"null"_s << false;
    QTest::newRow("tag that is no text") << u"tags"_s << u"[1]"_s << true;
    QTest::newRow("bazi without gender") << u"gender"_s << u"null"_s << true;
    QTest::newRow("time text that is no time") << u"date"_s << u"\"soon\""_s << true;
    QTest::newRow("longitude as text") << u"longitude"_s << u"\"120\""_s << true;
}

void CaseStoreSnapshotTest::modelFromSnapshotRejectsDamage() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, isBazi);
    CaseSnapshot s = isBazi ? CaseStore::snapshotOf(goldenBazi()) : CaseStore::snapshotOf(goldenLiuyao());
    // The keys used in the rows are already in the snapshot, so this replaces a value in place. A
    // null therefore stands for a missing value, not for a missing key.
    s[key.toStdString()] = OrderedJson::parse(value.toStdString());
    QVERIFY_THROWS_EXCEPTION(CaseSnapshotError, CaseStore::modelFromSnapshot(s));
}

// A sync that merely assigns a backend id or a new time must not make an open editor's version
// stale, so these two fields do not count.
void CaseStoreSnapshotTest::versionIgnoresSyncFields() {
    Bazi a = goldenBazi();
    Bazi b = a;
    b.objectId = u"other"_s;
    b.updatedAt = QDateTime::currentDateTime();
    QCOMPARE(CaseStore::versionOf(CaseStore::snapshotOf(b)), CaseStore::versionOf(CaseStore::snapshotOf(a)));
    b.tags = QStringList{u"婚姻"_s, u"事业"_s};  // lists keep their order
    // b still has the other objectId and updatedAt, but those were just shown not to matter. The
    // swapped tags are what makes the version differ.
    QVERIFY(CaseStore::versionOf(CaseStore::snapshotOf(b)) != CaseStore::versionOf(CaseStore::snapshotOf(a)));
}

// Snapshots are stored as JSON text in receipts and outbox rows. A version computed after reading
// them back has to equal the one computed before.
void CaseStoreSnapshotTest::versionSurvivesStoredJson() {
    const CaseSnapshot s = CaseStore::snapshotOf(goldenBazi());
    const CaseSnapshot reread = OrderedJson::parse(json_util::compactDump(s));
    // If the dump wrote 120 for 120.0, the value would come back as an integer, and the version
    // compared next would change.
    QVERIFY(reread["longitude"].is_number_float());
    QCOMPARE(CaseStore::versionOf(reread), CaseStore::versionOf(s));
}

// Asks whether a record is still as it was when the sync read it. A record that is gone, passed as
// nullopt, counts as different.
void CaseStoreSnapshotTest::sameSyncRecord() {
    const Bazi read = goldenBazi();
    QVERIFY(!CaseStore::sameSyncRecord(std::nullopt, read));
    QVERIFY(CaseStore::sameSyncRecord(CaseModel(read), read));
    Bazi edited = read;
    edited.summary = u"改过"_s;
    QVERIFY(!CaseStore::sameSyncRecord(CaseModel(edited), read));
    Bazi pushed = read;
    // A new objectId makes the record different here although the version would stay equal, so
    // comparing versions cannot replace this check.
    pushed.objectId = u"new"_s;
    QVERIFY(!CaseStore::sameSyncRecord(CaseModel(pushed), read));
}

void CaseStoreSnapshotTest::viewDropsObjectIdAndAddsRefAndVersion() {
    const CaseSnapshot s = CaseStore::snapshotOf(goldenBazi());
    const OrderedJson v = CaseStore::view(s, u"db1"_s);
    // The expected list comes from the snapshot's own keys, so the view must keep their order,
    // drop objectId, and append ref and version at the end.
    QStringList expected = keysIn(s);
    expected.removeAll(u"objectId"_s);
    expected << u"ref"_s << u"version"_s;
    QCOMPARE(keysIn(v), expected);
    QCOMPARE(v["ref"], expectedJson(R"({"databaseId":"db1","type":"bazi","id":7})"));
    QCOMPARE(keysIn(v["ref"]), (QStringList{u"databaseId"_s, u"type"_s, u"id"_s}));
    QCOMPARE(str(v["version"]), CaseStore::versionOf(s));
    // updatedAt stays visible in the view even though the version ignores it.
    QCOMPARE(str(v["updatedAt"]), u"2024-01-03T00:00:00.000Z"_s);
}

void CaseStoreSnapshotTest::labelBounds_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("valid");
    QTest::newRow("200 characters") << QString(200, u'名') << true;
    QTest::newRow("201 characters") << QString(201, u'名') << false;
    // The ideographic space U+3000 counts as a blank too, so this label has nothing left once it
    // is trimmed.
    QTest::newRow("only blanks") << u"  \u3000 "_s << false;
    QTest::newRow("empty") << QString() << false;
    // The text has 203 units with its blanks and 200 without them, so validateLabel measures the
    // trimmed label.
    QTest::newRow("200 characters inside blanks") << u"  "_s + QString(200, u'名') + u"\t"_s << true;
    // Lengths are UTF-16 code units: 100 characters beyond the basic plane are 200.
    QTest::newRow("100 surrogate pairs") << QString(u"😀"_s).repeated(100) << true;
    QTest::newRow("101 surrogate pairs") << QString(u"😀"_s).repeated(101) << false;
}

void CaseStoreSnapshotTest::labelBounds() {
    QFETCH(QString, label);
    QFETCH(bool, valid);
    // There is nothing to compare for a valid label: validateLabel reports through an exception,
    // and one thrown here would fail the test.
    if (valid)
        CaseStore::validateLabel(label);
    else
        QIWU_EXPECT_CASE_ERROR(CaseStore::validateLabel(label), u"invalid_patch"_s, u"名称需为 1–200 个字。"_s);
}

// A ref is judged in steps, and the rows fix which error wins. An empty code means that the ref is
// accepted.
void CaseStoreSnapshotTest::refChecks_data() {
    QTest::addColumn<QString>("ref");  // "$db" stands for this database's id
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    const QString wrongDb = u"案例属于其它数据库，请重新查找。"_s;
    const QString invalidRef = u"案例标识无效，请重新查找。"_s;
    QTest::newRow("good") << uR"({"databaseId":"$db","type":"bazi","id":3})"_s << QString() << QString();
    // The type and the id are bad as well, yet the database is reported: it is compared first,
    // since the rest of a foreign ref means nothing here.
    QTest::newRow("other database, whatever else")
        << uR"({"databaseId":"other","type":"qimen","id":0})"_s << u"wrong_database"_s << wrongDb;
    QTest::newRow("no database id") << uR"({"type":"bazi","id":3})"_s << u"wrong_database"_s << wrongDb;
    QTest::newRow("not a map") << uR"([1,2])"_s << u"wrong_database"_s << wrongDb;
    QTest::newRow("id 0") << uR"({"databaseId":"$db","type":"bazi","id":0})"_s << u"invalid_ref"_s << invalidRef;
    QTest::newRow("id as text") << uR"({"databaseId":"$db","type":"bazi","id":"3"})"_s << u"invalid_ref"_s
                                << invalidRef;
    // 3.0 equals 3 in value but is a real number in JSON, and a ref must carry an integer.
    QTest::newRow("id as real") << uR"({"databaseId":"$db","type":"bazi","id":3.0})"_s << u"invalid_ref"_s
                                << invalidRef;
    // This is 2^64 - 1. The JSON parser accepts it as an unsigned integer, but as a signed 64-bit
    // id it would turn into -1.
    QTest::newRow("id beyond 64 bits") << uR"({"databaseId":"$db","type":"bazi","id":18446744073709551615})"_s
                                       << u"invalid_ref"_s << invalidRef;
    QTest::newRow("no type") << uR"({"databaseId":"$db","id":3})"_s << u"invalid_ref"_s << invalidRef;
    // A type that is named but not supported gets its own message, while a missing type makes the
    // whole ref invalid.
    QTest::newRow("qimen") << uR"({"databaseId":"$db","type":"qimen","id":3})"_s << u"invalid_type"_s
                           << u"请选择六爻或八字案例。"_s;
}

void CaseStoreSnapshotTest::refChecks() {
    QFETCH(QString, ref);
    QFETCH(QString, code);
    QFETCH(QString, message);
    CaseDbFixture f;
    const QString dbId = f.store->databaseId();
    // The id differs from database to database, so the placeholder can be filled in only after the
    // fixture has opened one.
    const OrderedJson value = OrderedJson::parse(QString(ref).replace(u"$db"_s, dbId).toStdString());
    if (code.isEmpty())
        QCOMPARE(f.store->checkRef(value), dbId);
    else
        QIWU_EXPECT_CASE_ERROR(f.store->checkRef(value), code, message);
}

// The first call makes the id and stores it as a settings row; later calls read it back.
void CaseStoreSnapshotTest::databaseIdIsMadeOnceAndKept() {
    CaseDbFixture f;
    const QString id = f.store->databaseId();
    QVERIFY(QRegularExpression(u"^[0-9a-f]{32}$"_s).match(id).hasMatch());
    // A store for another account on the same database gets the same id: it identifies the
    // database, not the user.
    QCOMPARE(f.makeStore(u"user1"_s)->databaseId(), id);
    const auto row = settings(*f.db).getByKey(case_store_rows::kDatabaseInstanceKey.toString());
    QVERIFY(row);
    QCOMPARE(*row->stringValue, id);

    // The id travels with the file.
    f.store.reset();
    f.db.reset();
    auto reopened = ObjectDatabase::open(caseCollectionSchemas(), f.env.root(), u"default"_s);
    QCOMPARE(CaseStore(reopened, u"local"_s).databaseId(), id);
}

// The check that database and account are still current runs before the id is written. When it
// throws, no row may be left behind.
void CaseStoreSnapshotTest::databaseIdWaitsForCurrentCheck() {
    CaseDbFixture f;
    auto stale = f.makeStore(u"local"_s, [] { throw std::runtime_error("switched"); });
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, stale->databaseId());
    QCOMPARE(f.rowCount(case_store_rows::kDatabaseInstanceKey.toString()), 0);
}

QIWU_TEST_GUILESS_MAIN(CaseStoreSnapshotTest)
#include "case_store_snapshot_test.moc"
