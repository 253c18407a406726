// The backend's schema against a real PocketBase: every text field of the
// case collections takes a value as long as the program lets a case hold and
// refuses one character more, and a case at all of the program's bounds at
// once uploads as the sync sends it. Its conditional writes of a case check
// the caller as the collections' rules do and write only a record that is
// as its caller read it.
#include "model/bazi.h"
#include "model/liuyao.h"
#include "service/case_limits.h"
#include "support/pocketbase_server.h"
#include "utils/json_util.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;
using namespace qiwu::test;

namespace {

// The tags text of a case with the most and longest tags: joined by ",".
constexpr qsizetype kSchemaTagsLength = case_limits::kMaxTags * case_limits::kMaxTagLength + case_limits::kMaxTags - 1;
// Texts the program derives from a cast or a birth (hexagram names, lines,
// pillars, stem-branch date) are short; the schema leaves them this much.
constexpr qsizetype kSchemaDerivedLength = 100;

}  // namespace

class BackendSchemaTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void textFieldsStopAtTheProgramsBounds_data();
    void textFieldsStopAtTheProgramsBounds();
    void caseAtEveryBoundUploads();
    void conditionalWritesCheckTheCallerAsTheRulesDo_data();
    void conditionalWritesCheckTheCallerAsTheRulesDo();
    void conditionalUpdateTakesWhatThePlainUpdateTakes_data();
    void conditionalUpdateTakesWhatThePlainUpdateTakes();

private:
    OrderedJson create(const QString& collection, OrderedJson fields, int* status);
    std::unique_ptr<PocketBaseServer> m_server;
    PbTestUser m_user;
    PbTestUser m_other;
};

void BackendSchemaTest::initTestCase() {
    QString why;
    m_server = PocketBaseServer::obtain(false, &why);
    if (!m_server) QSKIP(qPrintable(why));
    m_user = m_server->createUser(u"schema"_s);
    m_other = m_server->createUser(u"schemaother"_s);
}

OrderedJson BackendSchemaTest::create(const QString& collection, OrderedJson fields, int* status) {
    OrderedJson body = OrderedJson::object();
    body["author"] = m_user.id.toStdString();
    body.update(fields);
    return m_server->call("POST", u"/api/collections/%1/records"_s.arg(collection), body, m_user.token, status);
}

void BackendSchemaTest::textFieldsStopAtTheProgramsBounds_data() {
    QTest::addColumn<QString>("collection");
    QTest::addColumn<QString>("field");
    QTest::addColumn<qsizetype>("limit");
    const QList<std::tuple<const char*, QStringList, qsizetype>> table = {
        {"liuyao", {u"question"_s}, case_limits::kMaxLabelLength},
        {"bazi", {u"name"_s}, case_limits::kMaxLabelLength},
        {"qimen", {u"question"_s}, case_limits::kMaxLabelLength},
        {"liuyao", {u"summary"_s}, case_limits::kMaxSummaryLength},
        {"bazi", {u"summary"_s}, case_limits::kMaxSummaryLength},
        {"qimen", {u"summary"_s}, case_limits::kMaxSummaryLength},
        {"liuyao", {u"tags"_s}, kSchemaTagsLength},
        {"bazi", {u"tags"_s}, kSchemaTagsLength},
        {"qimen", {u"tags"_s}, kSchemaTagsLength},
        {"bazi", {u"region"_s}, case_limits::kMaxRegionLength},
        {"liuyao", {u"ganZhiDate"_s, u"zhuaGua"_s, u"bianGua"_s, u"yaoList"_s}, kSchemaDerivedLength},
        {"bazi", {u"siZhu"_s}, kSchemaDerivedLength},
    };
    for (const auto& [collection, fields, limit] : table) {
        for (const QString& field : fields)
            QTest::addRow("%s.%s", collection, qPrintable(field)) << QString::fromLatin1(collection) << field << limit;
    }
}

void BackendSchemaTest::textFieldsStopAtTheProgramsBounds() {
    QFETCH(QString, collection);
    QFETCH(QString, field);
    QFETCH(qsizetype, limit);
    // Chinese text: the server counts characters, the program UTF-16 units,
    // which agree here; a byte count would refuse a third of the limit.
    for (const qsizetype length : {limit, limit + 1}) {
        OrderedJson fields = OrderedJson::object();
        fields[field.toStdString()] = QString(length, u'断').toStdString();
        int status = 0;
        const OrderedJson answer = create(collection, fields, &status);
        if (length == limit) {
            QCOMPARE(status, 200);
            QCOMPARE(answer.value(field.toStdString(), std::string()).size(), std::size_t(3 * length));
        } else {
            QCOMPARE(status, 400);
            const OrderedJson& error = json_util::valueAt(json_util::valueAt(answer, "data"), field.toStdString());
            QCOMPARE(json_util::valueAt(error, "code"), OrderedJson("validation_max_text_constraint"));
        }
    }
}

void BackendSchemaTest::caseAtEveryBoundUploads() {
    const QStringList tags(case_limits::kMaxTags, QString(case_limits::kMaxTagLength, u'签'));
    Liuyao l;
    l.date = QDateTime(QDate(2024, 3, 1), QTime(9, 15));
    l.question = QString(case_limits::kMaxLabelLength, u'问');
    l.zhuaGua = u"天风姤"_s;
    l.bianGua = u"乾为天"_s;
    l.yaoList = QList<YaoType>(6, YaoType::shaoyang);
    l.summary = QString(case_limits::kMaxSummaryLength, u'断');
    l.tags = tags;
    Bazi b = Bazi::create(QDateTime::currentDateTime());
    b.name = QString(case_limits::kMaxLabelLength, u'名');
    b.date = QDateTime(QDate(1990, 5, 6), QTime(7, 8));
    b.region = QString(case_limits::kMaxRegionLength, u'地');
    b.summary = l.summary;
    b.tags = tags;
    b.siZhu = u"庚午 辛巳 庚辰 庚辰"_s;
    int status = 0;
    create(u"liuyao"_s, l.toJson(), &status);
    QCOMPARE(status, 200);
    create(u"bazi"_s, b.toJson(), &status);
    QCOMPARE(status, 200);
}

void BackendSchemaTest::conditionalWritesCheckTheCallerAsTheRulesDo_data() {
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QString>("collection");
    QTest::addColumn<QString>("caller");     // "owner", "other" or "" (signed out)
    QTest::addColumn<QString>("condition");  // "read", "stale" or "" (none)
    QTest::addColumn<QString>("change");     // "summary", "author" (to the other account) or "long"
    QTest::addColumn<int>("status");
    const auto row = [](const char* name, const char* verb, const char* collection, const char* caller,
                        const char* condition, const char* change, int status) {
        QTest::newRow(name) << QByteArray(verb) << QString::fromLatin1(collection) << QString::fromLatin1(caller)
                            << QString::fromLatin1(condition) << QString::fromLatin1(change) << status;
    };
    row("owner, as read", "PATCH", "liuyao", "owner", "read", "summary", 200);
    row("owner, bazi, as read", "PATCH", "bazi", "owner", "read", "summary", 200);
    row("owner, changed since read", "PATCH", "liuyao", "owner", "stale", "summary", 412);
    row("owner, no condition", "PATCH", "liuyao", "owner", "", "summary", 428);
    row("owner hands it to another account", "PATCH", "liuyao", "owner", "read", "author", 412);
    row("owner, text past the bound", "PATCH", "liuyao", "owner", "read", "long", 400);
    row("another account", "PATCH", "liuyao", "other", "read", "summary", 412);
    row("signed out", "PATCH", "liuyao", "", "read", "summary", 401);
    row("not a case's collection", "PATCH", "users", "owner", "read", "summary", 404);
    row("deletion, owner, as read", "DELETE", "liuyao", "owner", "read", "", 204);
    row("deletion, owner, changed since read", "DELETE", "liuyao", "owner", "stale", "", 412);
    row("deletion, another account", "DELETE", "bazi", "other", "read", "", 412);
    row("deletion, signed out", "DELETE", "liuyao", "", "read", "", 401);
}

void BackendSchemaTest::conditionalWritesCheckTheCallerAsTheRulesDo() {
    QFETCH(QByteArray, verb);
    QFETCH(QString, collection);
    QFETCH(QString, caller);
    QFETCH(QString, condition);
    QFETCH(QString, change);
    QFETCH(int, status);
    const QString caseCollection = collection == u"users"_s ? u"liuyao"_s : collection;
    int made = 0;
    const OrderedJson before = create(caseCollection, {{"summary", "原来的断语"}}, &made);
    QCOMPARE(made, 200);
    const QString id = QString::fromStdString(before["id"].get<std::string>());
    const QString recordPath = u"/api/collections/%1/records/%2"_s.arg(caseCollection, id);
    const QString token = caller == u"owner"_s ? m_user.token : caller == u"other"_s ? m_other.token : QString();
    const QString path = collection == u"users"_s ? u"/api/qiwu/collections/users/records/"_s + m_user.id
                                                  : u"/api/qiwu/collections/%1/records/%2"_s.arg(collection, id);
    QList<std::pair<QByteArray, QByteArray>> headers;
    if (condition == u"read"_s) headers.push_back({"If-Match", '"' + QByteArray::fromStdString(before["updated"]) + '"'});
    if (condition == u"stale"_s) {
        // Another write of the owner's lands after the read.
        int edited = 0;
        m_server->call("PATCH", recordPath, {{"tags", "后来的标签"}}, m_user.token, &edited);
        QCOMPARE(edited, 200);
        headers.push_back({"If-Match", '"' + QByteArray::fromStdString(before["updated"]) + '"'});
    }
    OrderedJson body;
    if (change == u"summary"_s) body = {{"summary", "新的断语"}};
    if (change == u"author"_s) body = {{"summary", "新的断语"}, {"author", m_other.id.toStdString()}};
    if (change == u"long"_s) body = {{"summary", QString(case_limits::kMaxSummaryLength + 1, u'断').toStdString()}};
    int answered = 0;
    const OrderedJson answer = m_server->call(verb, path, body, token, &answered, headers);
    QCOMPARE(answered, status);

    int read = 0;
    const OrderedJson after = m_server->call("GET", recordPath, nullptr, m_user.token, &read);
    if (status == 204) {
        QCOMPARE(read, 404);
    } else if (status == 200) {
        QCOMPARE(json_util::textAt(answer, "summary"), u"新的断语"_s);
        QCOMPARE(json_util::textAt(after, "summary"), u"新的断语"_s);
        QCOMPARE(json_util::textAt(after, "updated"), json_util::textAt(answer, "updated"));
    } else {
        // Refused: the record stands as it was, with its author.
        QCOMPARE(read, 200);
        QCOMPARE(json_util::textAt(after, "summary"), u"原来的断语"_s);
        QCOMPARE(json_util::textAt(after, "author"), m_user.id);
    }
}

void BackendSchemaTest::conditionalUpdateTakesWhatThePlainUpdateTakes_data() {
    QTest::addColumn<QString>("collection");
    QTest::addColumn<bool>("form");         // sent as a multipart form, else as JSON
    QTest::addColumn<OrderedJson>("body");  // "own" and "other" stand for the two accounts' ids
    QTest::addColumn<bool>("taken");        // by PocketBase's own update
    const OrderedJson change = "新的断语";
    const auto row = [](const char* name, const char* collection, bool form, OrderedJson body, bool taken) {
        QTest::newRow(name) << QString::fromLatin1(collection) << form << std::move(body) << taken;
    };
    // A modifier applies to the stored value: "author+" makes the one
    // relation the appended id, "+author" keeps the last (the stored one),
    // "author-" of the stored id leaves none.
    row("author+ another", "liuyao", false, {{"author+", "other"}}, false);
    row("author+ another, as a list", "liuyao", false, {{"author+", {"other"}}}, false);
    row("author+ own and another", "liuyao", false, {{"author+", {"own", "other"}}}, false);
    row("author+ another, with a change", "liuyao", false, {{"author+", "other"}, {"summary", change}}, false);
    row("author own, author+ another", "liuyao", false, {{"author", "own"}, {"author+", "other"}}, false);
    row("author- own, author+ another", "liuyao", false, {{"author-", "own"}, {"author+", "other"}}, false);
    row("author- own", "liuyao", false, {{"author-", "own"}}, false);
    row("+author another", "liuyao", false, {{"+author", "other"}}, true);
    row("author+ own", "liuyao", false, {{"author+", "own"}, {"summary", change}}, true);
    row("author another", "liuyao", false, {{"author", "other"}}, false);
    row("a change, author own", "liuyao", false, {{"author", "own"}, {"summary", change}}, true);
    row("form, author+ another", "liuyao", true, {{"author+", "other"}}, false);
    row("form, author own, author+ another", "liuyao", true, {{"author", "own"}, {"author+", "other"}}, false);
    row("form, author- own, author+ another", "liuyao", true, {{"author-", "own"}, {"author+", "other"}}, false);
    row("form, author+ own", "liuyao", true, {{"author+", "own"}, {"summary", change}}, true);
    row("form, a change", "liuyao", true, {{"summary", change}}, true);
    row("bazi, author+ another", "bazi", false, {{"author+", "other"}}, false);
    row("bazi, form, author+ another", "bazi", true, {{"author+", "other"}}, false);
    row("bazi, author- own, author+ another", "bazi", false, {{"author-", "own"}, {"author+", "other"}}, false);
    row("bazi, a change", "bazi", false, {{"summary", change}}, true);
}

// The same body goes to PocketBase's own update of one record and to the
// conditional update of another, alike, as read: the conditional route
// takes it exactly when the plain one does (refusing with 412 where the
// plain route says 404), and leaves the record as the plain route does.
void BackendSchemaTest::conditionalUpdateTakesWhatThePlainUpdateTakes() {
    QFETCH(QString, collection);
    QFETCH(bool, form);
    QFETCH(OrderedJson, body);
    QFETCH(bool, taken);
    const auto idOf = [&](const OrderedJson& v) -> OrderedJson {
        if (v == "own") return m_user.id.toStdString();
        if (v == "other") return m_other.id.toStdString();
        return v;
    };
    OrderedJson sent = OrderedJson::object();
    QList<std::pair<QByteArray, QByteArray>> parts;
    for (const auto& [key, value] : body.items()) {
        if (value.is_array()) {
            sent[key] = OrderedJson::array();
            for (const OrderedJson& v : value) sent[key].push_back(idOf(v));
        } else {
            sent[key] = idOf(value);
        }
        for (const OrderedJson& v : value.is_array() ? value : OrderedJson::array({value}))
            parts.push_back({QByteArray::fromStdString(key), QByteArray::fromStdString(idOf(v).get<std::string>())});
    }
    // The record after the write, also when it went to the other account.
    const auto stored = [&](const QString& id) {
        const QString path = u"/api/collections/%1/records/%2"_s.arg(collection, id);
        int read = 0;
        OrderedJson record = m_server->call("GET", path, nullptr, m_user.token, &read);
        if (read == 404) record = m_server->call("GET", path, nullptr, m_other.token, &read);
        return record;
    };

    int answered[2] = {0, 0};
    OrderedJson after[2];
    for (const int conditional : {0, 1}) {
        int made = 0;
        const OrderedJson before = create(collection, {{"summary", "原来的断语"}}, &made);
        QCOMPARE(made, 200);
        const QString id = QString::fromStdString(before["id"].get<std::string>());
        const QString path = (conditional ? u"/api/qiwu/collections/%1/records/%2"_s
                                          : u"/api/collections/%1/records/%2"_s)
                                 .arg(collection, id);
        const QList<std::pair<QByteArray, QByteArray>> headers{
            {"If-Match", '"' + QByteArray::fromStdString(before["updated"]) + '"'}};
        if (form)
            m_server->callWithForm("PATCH", path, parts, m_user.token, &answered[conditional], headers);
        else
            m_server->call("PATCH", path, sent, m_user.token, &answered[conditional], headers);
        after[conditional] = stored(id);
    }
    // No body hands the record to another account, by either route.
    for (const OrderedJson& record : after) QCOMPARE(json_util::textAt(record, "author"), m_user.id);
    QCOMPARE(answered[0] == 200, taken);
    QCOMPARE(answered[1], taken ? 200 : 412);
    QCOMPARE(json_util::textAt(after[1], "summary"), json_util::textAt(after[0], "summary"));
}

QIWU_TEST_GUILESS_MAIN(BackendSchemaTest)
#include "backend_schema_test.moc"
