/*
 * Checks the Liuyao record on its own, without a database: writing it to JSON, reading it back,
 * refusing maps that do not fit, copying with changes and keeping line names it cannot read. Most
 * tests start either from sample, a filled record, or from minimalJson, a small map that fromJson
 * accepts, and change one thing in it. The table-driven tests pass JSON values as text, where an
 * empty text means that the key is left out. Reading is strict in some fields and lenient in
 * others, and the tables fix which is which.
 */
#include "model/liuyao.h"
#include "utils/json_util.h"

#include <QTimeZone>
#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

using OptionalTags = std::optional<QStringList>;

namespace {

// The same six lines as kLineNames, in the same order. The two must change together, since the
// damage test sets one and compares with the other.
const QList<YaoType> kSampleLines{YaoType::shaoyin, YaoType::laoyang, YaoType::shaoyang,
                                  YaoType::shaoyang, YaoType::laoyin, YaoType::shaoyin};
const char* kLineNames = "shaoyin,laoyang,shaoyang,shaoyang,laoyin,shaoyin";

// Fills id, createdAt, objectId and updatedAt too, so that toJson can be seen to leave them out
// and copyWith to carry them over.
Liuyao sample() {
    Liuyao r;
    r.id = 7;
    // A fixed offset of 8 hours, so 14:30 here is 06:30 UTC on every machine. With a local time
    // the expected JSON text would depend on the zone of the test run.
    r.date = QDateTime(QDate(2024, 5, 1), QTime(14, 30), QTimeZone(8 * 3600));
    r.question = u"问事业"_s;
    r.zhuaGua = u"咸"_s;
    r.bianGua = u"恒"_s;
    r.summary = u"背景"_s;
    r.yaoList = kSampleLines;
    r.tags = QStringList{u"事业"_s, u"婚姻"_s};
    r.createdAt = QDateTime(QDate(2024, 5, 2), QTime(9, 0));
    r.objectId = u"abc123"_s;
    r.updatedAt = QDateTime(QDate(2024, 5, 3), QTime(10, 0));
    return r;
}

// Has no date, tags or other optional keys; a test adds the one it is about.
OrderedJson minimalJson() {
    return OrderedJson{{"question", "问"}, {"zhuaGua", "咸"}, {"yaoList", kLineNames}};
}

}  // namespace

class LiuyaoTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void toJsonHasTheEightKeysInOrder() {
        // Compared as text, because key order would not be certain from looking up single keys.
        // The absent ganZhiDate must appear as null and not be dropped. The adjacent literals form
        // one string, to which the closing suffix applies.
        QCOMPARE(QString::fromStdString(json_util::compactDump(sample().toJson())),
                 uR"({"date":"2024-05-01T06:30:00.000Z","ganZhiDate":null,"question":"问事业","zhuaGua":"咸",)"
                 uR"("bianGua":"恒","summary":"背景","yaoList":"shaoyin,laoyang,shaoyang,shaoyang,laoyin,shaoyin",)"
                 uR"("tags":"事业,婚姻"})"_s);
    }

    void monthAndDayCastRoundTrips() {
        Liuyao r = sample();
        r.date.reset();
        r.ganZhiDate = u"寅-甲子"_s;
        const OrderedJson json = r.toJson();
        QVERIFY(json["date"].is_null());
        QCOMPARE(json["ganZhiDate"].get<std::string>(), std::string("寅-甲子"));
        const Liuyao back = Liuyao::fromJson(json);
        QVERIFY(!back.date);
        QCOMPARE(back.ganZhiDate, std::optional<QString>(u"寅-甲子"_s));
        QCOMPARE(back.yaoList, kSampleLines);
        QCOMPARE(back.tags, OptionalTags(QStringList{u"事业"_s, u"婚姻"_s}));
        // The JSON carries neither the id nor the sync and creation fields, so a record read from
        // it has the id of one not yet stored and an invalid createdAt.
        QCOMPARE(back.id, kAutoIncrement);
        QVERIFY(!back.objectId && !back.updatedAt && !back.createdAt.isValid());
    }

    void tagsToJson_data() {
        QTest::addColumn<OptionalTags>("tags");
        QTest::addColumn<QString>("json");  // "null" for null
        QTest::newRow("two tags") << OptionalTags(QStringList{u"事业"_s, u"婚姻"_s}) << u"\"事业,婚姻\""_s;
        QTest::newRow("empty tag dropped") << OptionalTags(QStringList{u"a"_s, u""_s, u"b"_s}) << u"\"a,b\""_s;
        QTest::newRow("empty list") << OptionalTags(QStringList{}) << u"\"\""_s;
        // Gives the same text as the empty list, and the empty text reads back as an empty list. A
        // list holding just an empty tag therefore does not survive a round trip.
        QTest::newRow("only empty tags") << OptionalTags(QStringList{u""_s}) << u"\"\""_s;
        QTest::newRow("absent") << OptionalTags() << u"null"_s;
    }
    void tagsToJson() {
        QFETCH(OptionalTags, tags);
        QFETCH(QString, json);
        Liuyao r = sample();
        r.tags = tags;
        // dump keeps the quotes of a JSON string, so a real null differs from a text that says
        // null.
        QCOMPARE(QString::fromStdString(r.toJson()["tags"].dump()), json);
    }

    void tagsFromJson_data() {
        QTest::addColumn<QString>("json");  // the "tags" value as JSON text; empty: key missing
        QTest::addColumn<OptionalTags>("tags");
        // Empty pieces between commas are skipped, so this gives two tags and not three. Line
        // names are treated differently: there an empty piece is an error.
        QTest::newRow("a,,b") << u"\"a,,b\""_s << OptionalTags(QStringList{u"a"_s, u"b"_s});
        QTest::newRow("empty text") << u"\"\""_s << OptionalTags(QStringList{});
        QTest::newRow("missing") << QString() << OptionalTags();
        QTest::newRow("null") << u"null"_s << OptionalTags();
    }
    void tagsFromJson() {
        QFETCH(QString, json);
        QFETCH(OptionalTags, tags);
        OrderedJson map = minimalJson();
        // An empty JSON string arrives here as two quote characters, so it is not mistaken for the
        // missing key.
        if (!json.isEmpty()) map["tags"] = OrderedJson::parse(json.toStdString());
        QCOMPARE(Liuyao::fromJson(map).tags, tags);
    }

    // Empty text means absent for ganZhiDate and bianGua, but stays a present, empty value for
    // summary.
    void emptyTextsFromJson() {
        OrderedJson map = minimalJson();
        map["ganZhiDate"] = "";
        map["bianGua"] = "";
        map["summary"] = "";
        const Liuyao r = Liuyao::fromJson(map);
        QVERIFY(!r.ganZhiDate);
        QVERIFY(!r.bianGua);
        // An absent summary would fail here. A null and an empty QString compare equal, so either
        // may be inside the optional.
        QCOMPARE(r.summary, std::optional<QString>(QString()));
    }

    void datesFromJson_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("moment");  // invalid: none
        // The one moment that the first four rows spell differently; for example 14:30 at +08:00
        // is 06:30 UTC.
        const QDateTime utc(QDate(2024, 5, 1), QTime(6, 30), Qt::UTC);
        QTest::newRow("UTC with milliseconds") << u"2024-05-01T06:30:00.000Z"_s << utc;
        QTest::newRow("blank for T") << u"2024-05-01 06:30:00Z"_s << utc;
        QTest::newRow("offset") << u"2024-05-01T14:30:00+08:00"_s << utc;
        // 123 microseconds are less than a millisecond, so the moment in whole milliseconds stays
        // the same.
        QTest::newRow("microseconds") << u"2024-05-01T06:30:00.000123Z"_s << utc;
        QTest::newRow("no zone is local time")
            << u"2024-05-01T14:30:00"_s << QDateTime(QDate(2024, 5, 1), QTime(14, 30));
        // An unreadable date does not refuse the record, unlike an unreadable line name; the
        // record just has no date.
        QTest::newRow("not a date") << u"gestern"_s << QDateTime();
        QTest::newRow("empty") << QString() << QDateTime();
    }
    void datesFromJson() {
        QFETCH(QString, text);
        QFETCH(QDateTime, moment);
        OrderedJson map = minimalJson();
        map["date"] = text.toStdString();
        const Liuyao r = Liuyao::fromJson(map);
        QCOMPARE(r.question, u"问"_s);  // the rest is kept
        if (!moment.isValid()) {
            QVERIFY(!r.date);
            return;
        }
        QVERIFY(r.date);
        // Compares the moment apart from its zone; the next line then checks that the date is held
        // in local time whatever zone the text named.
        QCOMPARE(r.date->toMSecsSinceEpoch(), moment.toMSecsSinceEpoch());
        QCOMPARE(r.date->timeSpec(), Qt::LocalTime);
    }

    void refusedMaps_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");  // JSON text; empty: remove the key
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        // The kinds travel as int, matching the table column, and are cast back the same way when
        // compared.
        const int notText = int(LiuyaoFormatError::Kind::NotText);
        const int unknown = int(LiuyaoFormatError::Kind::UnknownLineType);
        const int count = int(LiuyaoFormatError::Kind::WrongLineCount);
        QTest::newRow("question missing") << u"question"_s << QString() << notText
                                          << u"六爻记录已损坏：卦题缺失或格式不对。"_s;
        QTest::newRow("question null") << u"question"_s << u"null"_s << notText
                                       << u"六爻记录已损坏：卦题缺失或格式不对。"_s;
        QTest::newRow("zhuaGua a number") << u"zhuaGua"_s << u"1"_s << notText
                                          << u"六爻记录已损坏：主卦缺失或格式不对。"_s;
        // Tags may be missing or null, but if they are there they must be one text; a JSON list is
        // refused.
        QTest::newRow("tags a list") << u"tags"_s << u"[\"a\"]"_s << notText
                                     << u"六爻记录已损坏：标签缺失或格式不对。"_s;
        QTest::newRow("unknown line name") << u"yaoList"_s
                                           << u"\"shaoyin,laoyang,shaoyang,shaoyang,laoyin,yin\""_s << unknown
                                           << u"六爻记录已损坏：有一爻的类型无法识别。"_s;
        // The empty piece counts as a name that is not known. Were it skipped, as among tags, five
        // lines would remain and the kind would be WrongLineCount.
        QTest::newRow("empty piece") << u"yaoList"_s << u"\"shaoyin,,shaoyang,shaoyang,laoyin,shaoyin\""_s
                                     << unknown << u"六爻记录已损坏：有一爻的类型无法识别。"_s;
        QTest::newRow("five lines") << u"yaoList"_s << u"\"shaoyin,laoyang,shaoyang,shaoyang,laoyin\""_s
                                    << count << u"六爻记录已损坏：应有六爻，实有5爻。"_s;
        QTest::newRow("seven lines") << u"yaoList"_s
                                     << u"\"shaoyin,laoyang,shaoyang,shaoyang,laoyin,shaoyin,shaoyin\""_s
                                     << count << u"六爻记录已损坏：应有六爻，实有7爻。"_s;
        // A missing key is reported as zero lines, while the empty text in the next row is
        // reported as an unknown name.
        QTest::newRow("lines missing") << u"yaoList"_s << QString() << count
                                       << u"六爻记录已损坏：应有六爻，实有0爻。"_s;
        QTest::newRow("lines empty text") << u"yaoList"_s << u"\"\""_s << unknown
                                          << u"六爻记录已损坏：有一爻的类型无法识别。"_s;
    }
    void refusedMaps() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(int, kind);
        QFETCH(QString, message);
        OrderedJson map = minimalJson();
        // Assigning replaces a key of minimalJson or adds one it lacks, such as tags.
        if (value.isEmpty()) map.erase(key.toStdString());
        else map[key.toStdString()] = OrderedJson::parse(value.toStdString());
        // QFAIL returns from the function, so a map that is accepted by mistake fails the row. An
        // exception of another type is not caught here.
        try {
            Liuyao::fromJson(map);
            QFAIL("no error");
        } catch (const LiuyaoFormatError& e) {
            QCOMPARE(int(e.kind()), kind);
            QCOMPARE(e.message(), message);
        }
    }

    void copyWithKeepsOrSets() {
        const Liuyao src = sample();
        const Liuyao q = src.copyWith({.question = u"新问题"_s});
        QCOMPARE(q.question, u"新问题"_s);
        QCOMPARE(q.id, src.id);
        QCOMPARE(q.date, src.date);
        QCOMPARE(q.zhuaGua, src.zhuaGua);
        QCOMPARE(q.bianGua, src.bianGua);
        QCOMPARE(q.summary, src.summary);
        QCOMPARE(q.yaoList, src.yaoList);
        QCOMPARE(q.tags, src.tags);
        QCOMPARE(q.createdAt, src.createdAt);
        QCOMPARE(q.objectId, src.objectId);
        QCOMPARE(q.updatedAt, src.updatedAt);

        const QDateTime t(QDate(2025, 1, 1), QTime(8, 0));
        // Designated initializers have to follow the declaration order of the members, so objectId
        // stands before updatedAt.
        const Liuyao s = src.copyWith({.objectId = u"x"_s, .updatedAt = t});
        QCOMPARE(s.objectId, std::optional<QString>(u"x"_s));
        QCOMPARE(s.updatedAt, std::optional<QDateTime>(t));
        QCOMPARE(s.question, src.question);

        // Given as none, a field keeps its value: no call clears one.
        const Liuyao none = src.copyWith({.objectId = std::optional<QString>(),
                                          .question = std::optional<QString>(),
                                          .updatedAt = std::optional<QDateTime>()});
        // Since none means keep, a caller who wants to empty a field has to reset it on the copy,
        // as monthAndDayCastRoundTrips does with date.
        QCOMPARE(none.objectId, src.objectId);
        QCOMPARE(none.question, src.question);
        QCOMPARE(none.updatedAt, src.updatedAt);
    }

    // A stored line list that is not six line names shows as damaged and is
    // written back, to the database or the backend, exactly as it was.
    void damagedLinesAreReportedAndKept_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("kind");  // -1: intact
        QTest::newRow("intact") << QString::fromLatin1(kLineNames).split(u',') << -1;
        QTest::newRow("unknown name")
            << QStringList{u"shaoyin"_s, u"taiyin"_s, u"shaoyang"_s, u"shaoyang"_s, u"laoyin"_s, u"shaoyin"_s}
            << int(LiuyaoFormatError::Kind::UnknownLineType);
        // These three names are each valid; the count alone makes the list damaged.
        QTest::newRow("three lines") << QStringList{u"shaoyin"_s, u"laoyang"_s, u"shaoyang"_s}
                                     << int(LiuyaoFormatError::Kind::WrongLineCount);
        QTest::newRow("no lines") << QStringList{} << int(LiuyaoFormatError::Kind::WrongLineCount);
    }
    void damagedLinesAreReportedAndKept() {
        QFETCH(QStringList, names);
        QFETCH(int, kind);
        Liuyao r = sample();
        // Replaces the six valid lines that sample has set.
        r.setStoredYaoNames(names);
        const auto damage = r.damage();
        QCOMPARE(damage ? int(damage->kind()) : -1, kind);
        // A damaged list gives no lines at all, not the readable part: the row with three good
        // names also leaves yaoList empty.
        QCOMPARE(r.yaoList.size(), kind < 0 ? 6 : 0);
        QCOMPARE(r.storedYaoNames(), names);
        // The names go out as they were stored, joined by commas; an empty list becomes an empty
        // text.
        QCOMPARE(QString::fromStdString(r.toJson()["yaoList"].get<std::string>()), names.join(u','));
        // New lines supersede the damaged ones.
        r.yaoList = kSampleLines;
        // Assigning yaoList is enough. No second call of setStoredYaoNames is needed to clear the
        // damage, and the stored names now follow the new lines.
        QVERIFY(!r.damage());
        QCOMPARE(r.storedYaoNames().join(u','), QString::fromLatin1(kLineNames));
    }
};

QIWU_TEST_GUILESS_MAIN(LiuyaoTest)
#include "liuyao_test.moc"
