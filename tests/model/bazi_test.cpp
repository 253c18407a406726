/*
 * Checks the birth record as a plain value: its defaults, copying with changes, the JSON body,
 * equality, hash and text form. Most cases start from one fully filled record and change a few
 * fields of it, or from a new record with a fixed creation time. The JSON body carries only part
 * of the record, so a round trip needs the creation time passed in separately and loses the ids
 * and the update time. The time zone is fixed before the first test because the expected texts
 * hold converted hours.
 */
#include "model/bazi.h"
#include "utils/json_util.h"

#include <QtTest>

#include "support/local_time.h"
#include "support/test_registry.h"
#include <ctime>

using namespace qiwu;
using json_util::toQt;
using namespace Qt::Literals::StringLiterals;

namespace {

using qiwu::test::localTime;

// Fills every optional field and gives gender and both flags values other than their defaults, so
// a field lost in copying or in JSON cannot pass unnoticed.
Bazi fullRecord() {
    Bazi b = Bazi::create(localTime(2024, 3, 1, 9, 0));
    return b.copyWith({.id = 7,
                       .name = u"张三"_s,
                       .gender = 0,
                       .date = localTime(1990, 5, 1, 14, 30),
                       .isLunar = true,
                       .isSolar = true,
                       .region = u"北京市"_s,
                       .longitude = 116.4,
                       .summary = u"背景"_s,
                       .tags = QStringList{u"事业"_s, u"婚姻"_s},
                       .siZhu = u"甲子 丙寅 戊辰 庚申"_s,
                       .objectId = u"rec1"_s,
                       .updatedAt = localTime(2024, 3, 2, 10, 0)});
}

}  // namespace

class BaziTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void newRecordHasDefaults();
    void copyWithKeepsSetsAndClears();
    void jsonHasTheTenKeysInOrder();
    void jsonTags_data();
    void jsonTags();
    void jsonRoundTrip();
    void fromJsonReadsDamagedKeysAsAbsent();
    void equalityAndHash();
};

// The examples are given at UTC+8 without daylight saving time.
void BaziTest::initTestCase() {
    // The variable alone is not enough: tzset makes the C library read it again.
    qputenv("TZ", "CST-8");
    tzset();
}

void BaziTest::newRecordHasDefaults() {
    const QDateTime now = localTime(2025, 1, 2, 3, 4);
    const Bazi b = Bazi::create(now);
    // The smallest 64-bit value marks a record that has no id from the database yet.
    QCOMPARE(b.id, std::numeric_limits<qint64>::min());
    QCOMPARE(b.gender, 1);
    QVERIFY(!b.isLunar && !b.isSolar);
    QVERIFY(!b.name && !b.date && !b.region && !b.longitude && !b.summary && !b.tags && !b.siZhu &&
            !b.objectId && !b.updatedAt);
    QCOMPARE(b.createdAt, now);
}

void BaziTest::copyWithKeepsSetsAndClears() {
    const Bazi b = fullRecord();
    // An empty set of changes has to return an equal record, id and update time included.
    QCOMPARE(b.copyWith({}), b);

    // Naming a field with kClear empties it, while a field left unnamed, such as the summary,
    // stays as it was.
    const Bazi cleared = b.copyWith({.name = kClear, .date = kClear, .longitude = kClear, .tags = kClear,
                                     .updatedAt = kClear});
    QVERIFY(!cleared.name && !cleared.date && !cleared.longitude && !cleared.tags && !cleared.updatedAt);
    QCOMPARE(cleared.summary, b.summary);

    // Fields that always hold a value keep it when "cleared".
    const Bazi kept = b.copyWith({.id = kClear, .gender = kClear, .isLunar = kClear, .isSolar = kClear});
    QCOMPARE(kept, b);

    const Bazi changed = b.copyWith({.gender = 1, .summary = u"新"_s});
    QCOMPARE(changed.gender, 1);
    QCOMPARE(changed.summary, std::optional<QString>(u"新"_s));
    QCOMPARE(changed.createdAt, b.createdAt);

    // A longitude that is no number cannot reach the JSON or the chart.
    QVERIFY(!b.copyWith({.longitude = std::nan("")}).longitude);
}

void BaziTest::jsonHasTheTenKeysInOrder() {
    // The date is written in UTC with milliseconds: 14:30 at UTC+8 becomes 06:30:00.000Z. The
    // creation time, the update time and both ids are not among the keys.
    const OrderedJson json = fullRecord().toJson();
    QCOMPARE(toQt(json_util::compactDump(json)),
             uR"({"name":"张三","gender":0,"date":"1990-05-01T06:30:00.000Z","isLunar":true,"isSolar":true,)"
             uR"("region":"北京市","longitude":116.4,"summary":"背景","tags":"事业,婚姻","siZhu":"甲子 丙寅 戊辰 庚申"})"_s);

    // Absent values are written as null instead of being left out, so the body has the same ten
    // keys for an empty record.
    const OrderedJson empty = Bazi::create(localTime(2025, 1, 1, 0, 0)).toJson();
    QCOMPARE(toQt(json_util::compactDump(empty)),
             uR"({"name":null,"gender":1,"date":null,"isLunar":false,"isSolar":false,"region":null,)"
             uR"("longitude":null,"summary":null,"tags":null,"siZhu":null})"_s);
}

void BaziTest::jsonTags_data() {
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QString>("expected");
    QTest::newRow("two tags") << QStringList{u"事业"_s, u"婚姻"_s} << u"事业,婚姻"_s;
    // An empty list writes an empty text, which keeps it apart from absent tags, written as null.
    QTest::newRow("empty list") << QStringList() << QString();
    QTest::newRow("comma inside a tag unescaped") << QStringList{u"a,b"_s, u"c"_s} << u"a,b,c"_s;
    // Nothing is trimmed or dropped: the tags "", " x " and "" joined with commas give ", x ,".
    QTest::newRow("empty and blank tags kept") << QStringList{u""_s, u" x "_s, u""_s} << u", x ,"_s;
}

void BaziTest::jsonTags() {
    QFETCH(QStringList, tags);
    QFETCH(QString, expected);
    const Bazi b = Bazi::create(localTime(2025, 1, 1, 0, 0)).copyWith({.tags = tags});
    // Taking the value as a string also proves that a present list is not written as null, since
    // get would then throw.
    QCOMPARE(toQt(b.toJson()["tags"].get<std::string>()), expected);
}

void BaziTest::jsonRoundTrip() {
    const Bazi original = fullRecord();
    // The creation time is not in the body, so the caller hands it over.
    const Bazi back = Bazi::fromJson(original.toJson(), original.createdAt);
    // id, objectId and updatedAt never travel in the body.
    QCOMPARE(back, original.copyWith({.id = kAutoIncrement, .objectId = kClear, .updatedAt = kClear}));
    // Comparing the records compares instants only, so the return from UTC to local time is
    // checked separately.
    QCOMPARE(back.date->timeSpec(), Qt::LocalTime);
    QCOMPARE(back.date->time(), QTime(14, 30));

    // Milliseconds survive; a moment late in the evening stays on its day.
    const Bazi late = Bazi::create(original.createdAt).copyWith({.date = localTime(1999, 12, 31, 23, 30, 5, 250)});
    // 23:30:05.250 at UTC+8 is 15:30:05.250 in UTC, still on 31 December.
    QCOMPARE(toQt(late.toJson()["date"].get<std::string>()), u"1999-12-31T15:30:05.250Z"_s);
    QCOMPARE(*Bazi::fromJson(late.toJson(), late.createdAt).date, localTime(1999, 12, 31, 23, 30, 5, 250));
}

void BaziTest::fromJsonReadsDamagedKeysAsAbsent() {
    const QDateTime created = localTime(2025, 1, 1, 0, 0);
    // The text is well-formed JSON whose values have the wrong types, and siZhu is missing. Each
    // key falls back on its own; the text "true" for isLunar, for instance, must read as false.
    const OrderedJson damaged = json_util::parseOrDiscard(std::string(
        R"({"name":5,"gender":"1","date":"yesterday","isLunar":"true","isSolar":null,"region":[],)"
        R"("longitude":"116.4","summary":{},"tags":7})"));
    QVERIFY(!damaged.is_discarded());
    QCOMPARE(Bazi::fromJson(damaged, created), Bazi::create(created));
    // A body that is not an object at all gives a new record too, without an exception.
    QCOMPARE(Bazi::fromJson(OrderedJson::array(), created), Bazi::create(created));
    QCOMPARE(Bazi::fromJson(OrderedJson(nullptr), created), Bazi::create(created));

    // Looser forms that do read: a date without milliseconds, a whole number as longitude, and an
    // empty tags text, which becomes an empty list and not a list with one empty tag.
    const OrderedJson other = json_util::parseOrDiscard(std::string(
        R"({"gender":0,"date":"1990-05-01T06:30:00Z","tags":"","longitude":120})"));
    const Bazi b = Bazi::fromJson(other, created);
    QCOMPARE(b.gender, 0);
    QCOMPARE(*b.date, localTime(1990, 5, 1, 14, 30));
    QCOMPARE(b.tags, std::optional<QStringList>(QStringList()));
    QCOMPARE(b.longitude, std::optional<double>(120.0));
}

void BaziTest::equalityAndHash() {
    const Bazi a = fullRecord();
    // Equal records must give equal hashes, or a hashed container would not find them again.
    QCOMPARE(qHash(a), qHash(Bazi(a)));
    QVERIFY(a != a.copyWith({.updatedAt = localTime(2024, 3, 3, 0, 0)}));
    // The order of the tags counts in equality, and below so does the difference between absent
    // tags and an empty list.
    QVERIFY(a != a.copyWith({.tags = QStringList{u"婚姻"_s, u"事业"_s}}));
    const Bazi noTags = a.copyWith({.tags = kClear});
    QVERIFY(noTags != a.copyWith({.tags = QStringList()}));
    // The same instant written in another time zone is the same moment.
    QCOMPARE(a.copyWith({.date = a.date->toUTC()}), a);
    // The text form shows the birth moment in local time and leaves out region, tags, pillars and
    // ids; an absent value prints as null.
    QCOMPARE(a.toString(), u"张三 0 1990-05-01 14:30:00.000 true true 116.4 背景"_s);
    QCOMPARE(noTags.copyWith({.name = kClear, .longitude = kClear, .summary = kClear}).toString(),
             u"null 0 1990-05-01 14:30:00.000 true true null null"_s);
}

QIWU_TEST_GUILESS_MAIN(BaziTest)
#include "bazi_test.moc"
