// The backend's schema against a real PocketBase: every text field of the
// case collections takes a value as long as the program lets a case hold and
// refuses one character more, and a case at all of the program's bounds at
// once uploads as the sync sends it.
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

private:
    OrderedJson create(const QString& collection, OrderedJson fields, int* status);
    std::unique_ptr<PocketBaseServer> m_server;
    PbTestUser m_user;
};

void BackendSchemaTest::initTestCase() {
    QString why;
    m_server = PocketBaseServer::obtain(false, &why);
    if (!m_server) QSKIP(qPrintable(why));
    m_user = m_server->createUser(u"schema"_s);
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

QIWU_TEST_GUILESS_MAIN(BackendSchemaTest)
#include "backend_schema_test.moc"
