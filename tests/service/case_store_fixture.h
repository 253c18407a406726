// Shared pieces of the case store tests: a case database in a temporary
// folder, sample records and charts, and counts of the store's setting rows.
#pragma once

#include "model/bazi_collection.h"
#include "model/liuyao_collection.h"
#include "model/setting.h"
#include "providers/isar_provider.h"
#include "service/case_store.h"
#include "service/case_store_exception.h"
#include "service/case_store_rows.h"
#include "support/test_env.h"
#include "utils/json_util.h"

#include <QFuture>
#include <QTest>
#include <memory>

namespace qiwu::test {

// The key prefixes of the store's setting rows, as rowCount() takes them.
inline const QString kReceipts = case_store_rows::kReceiptPrefix.toString();
inline const QString kOutbox = case_store_rows::kOutboxPrefix.toString();
inline const QString kTombstones = case_store_rows::kTombstonePrefix.toString();

inline Bazi sampleBazi() {
    Bazi b = Bazi::create(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 6), Qt::UTC).toLocalTime());
    b.name = QStringLiteral("张三");
    b.gender = 0;
    b.date = QDateTime(QDate(1990, 5, 17), QTime(8, 30), Qt::LocalTime);
    b.isSolar = true;
    b.region = QStringLiteral("北京");
    b.longitude = 116.4;
    b.summary = QStringLiteral("身弱");
    b.tags = QStringList{QStringLiteral("事业"), QStringLiteral("婚姻")};
    b.siZhu = QStringLiteral("庚午 辛巳 庚辰 庚辰");
    return b;
}

inline Liuyao sampleLiuyao() {
    Liuyao l;
    l.createdAt = QDateTime(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC).toLocalTime();
    l.date = QDateTime(QDate(2024, 3, 1), QTime(9, 15), Qt::LocalTime);
    l.question = QStringLiteral("问工作");
    l.zhuaGua = QStringLiteral("姤");
    l.bianGua = QStringLiteral("乾");
    l.yaoList = {YaoType::shaoyang, YaoType::shaoyang, YaoType::shaoyang,
                 YaoType::shaoyang, YaoType::shaoyang, YaoType::laoyin};
    return l;
}

// A case database in a temporary folder and a store over it.
class CaseDbFixture {
public:
    CaseDbFixture() {
        db = ObjectDatabase::open(caseCollectionSchemas(), env.root(), QStringLiteral("default"));
        store = makeStore(QStringLiteral("local"));
    }

    std::shared_ptr<CaseStore> makeStore(const QString& account, CaseStore::EnsureCurrent check = {},
                                         CaseStore::OnChanged onChanged = {}) {
        return std::make_shared<CaseStore>(db, account, std::move(check), std::move(onChanged));
    }

    // Stores a record directly, as another device's sync would.
    template <class R>
    R putDirect(R record) {
        db->writeTxn([&] {
            if constexpr (std::is_same_v<R, Bazi>)
                bazis(*db).put(record);
            else
                liuyaos(*db).put(record);
        });
        if constexpr (std::is_same_v<R, Bazi>)
            return *bazis(*db).get(record.id);
        else
            return *liuyaos(*db).get(record.id);
    }

    qint64 rowCount(const QString& prefix) const {
        return settings(*db).where(SettingQueryFilter::keyStartsWith(prefix)).count();
    }
    qint64 caseCount() const { return bazis(*db).count() + liuyaos(*db).count(); }

    OrderedJson ref(const QString& type, qint64 id) const {
        OrderedJson r = OrderedJson::object();
        r["databaseId"] = store->databaseId().toStdString();
        r["type"] = type.toStdString();
        r["id"] = id;
        return r;
    }

    TempAppEnv env;
    std::shared_ptr<ObjectDatabase> db;
    std::shared_ptr<CaseStore> store;
};

inline QString str(const OrderedJson& v) { return QString::fromStdString(v.get<std::string>()); }

// The future of a store that is already open, as a case page gets it.
inline QFuture<std::shared_ptr<CaseStore>> ready(std::shared_ptr<CaseStore> store) {
    return QtFuture::makeReadyFuture(std::move(store));
}

}  // namespace qiwu::test

namespace nlohmann {
// Readable QCOMPARE failures of JSON values (found by argument lookup).
inline char* toString(const ordered_json& value) { return qstrdup(value.dump().c_str()); }
}  // namespace nlohmann

// Runs `expr` and checks that it throws CaseStoreException with this code and message.
#define QIWU_EXPECT_CASE_ERROR(expr, expectedCode, expectedMessage)                         \
    do {                                                                                   \
        bool thrown_ = false;                                                              \
        try {                                                                              \
            (void)(expr);                                                                  \
        } catch (const ::qiwu::CaseStoreException& e_) {                                   \
            thrown_ = true;                                                                \
            QCOMPARE(e_.code(), QString(expectedCode));                                    \
            QCOMPARE(e_.message(), QString(expectedMessage));                              \
        }                                                                                  \
        QVERIFY2(thrown_, "expected a CaseStoreException");                                \
    } while (false)
