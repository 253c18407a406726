// Stored rows as a database file from elsewhere may hold them: a column's
// stored value read as each property type, a case snapshot as receipts and
// outbox rows keep it, and the same map as a backend liuyao record. Each
// reader may refuse with its own error; whatever it accepts must survive the
// store's round trips unchanged.
#include "fuzz_driver.h"

#include "model/liuyao_collection.h"
#include "model/bazi_collection.h"
#include "model/object_db_internal.h"
#include "service/case_store.h"
#include "utils/json_util.h"

#include <sqlite3.h>
#include <string>

using namespace qiwu;

namespace {

// One column of one row, as the object layer reads stored values.
class Column {
public:
    Column() {
        sqlite3_open(":memory:", &m_db);
        sqlite3_prepare_v2(m_db, "SELECT ?1", -1, &m_stmt, nullptr);
    }
    ~Column() {
        sqlite3_finalize(m_stmt);
        sqlite3_close(m_db);
    }

    // Binds the bytes as text, a blob or a number (by the first byte) and
    // reads them back as every property type.
    void readAll(const std::string& bytes) {
        sqlite3_reset(m_stmt);
        const char kind = bytes.empty() ? 't' : bytes.front();
        if (kind == 'b') {
            sqlite3_bind_blob(m_stmt, 1, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
        } else if (kind == 'i') {
            sqlite3_bind_int64(m_stmt, 1, std::strtoll(bytes.c_str() + 1, nullptr, 10));
        } else if (kind == 'r') {
            sqlite3_bind_double(m_stmt, 1, std::strtod(bytes.c_str() + 1, nullptr));
        } else {
            sqlite3_bind_text(m_stmt, 1, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
        }
        if (sqlite3_step(m_stmt) != SQLITE_ROW) return;
        for (PropertyType type : {PropertyType::Bool, PropertyType::Int, PropertyType::Double, PropertyType::Text,
                                  PropertyType::TextList, PropertyType::DateTime}) {
            try {
                const DbValue value =
                    object_db_detail::readValue(m_stmt, 0, type, QStringLiteral("Fuzz"), QStringLiteral("column"));
                // Every property of the case collections takes the values
                // of its type, as a row of a foreign file would give them.
                Liuyao liuyao;
                for (const PropertyDef& p : liuyaoSchema().properties())
                    if (p.type == type) p.set(&liuyao, value);
                Bazi bazi;
                for (const PropertyDef& p : baziSchema().properties())
                    if (p.type == type) p.set(&bazi, value);
                (void)CaseStore::snapshotOf(liuyao);
                (void)CaseStore::snapshotOf(bazi);
            } catch (const DbError& e) {
                QIWU_FUZZ_CHECK(e.kind() == DbError::Kind::Corrupt);
            }
        }
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
};

// The record as the collection writes and reads it, property by property.
template <class R>
R throughCollection(const R& record, const CollectionSchema<R>& schema) {
    R back;
    schema.setId(&back, schema.idOf(&record));
    for (const PropertyDef& p : schema.properties()) p.set(&back, p.get(&record));
    return back;
}

void snapshotRoundTrips(const OrderedJson& value) {
    std::optional<CaseModel> model;
    try {
        model = CaseStore::modelFromSnapshot(value);
    } catch (const CaseSnapshotError&) {
        return;
    }
    // What snapshotOf writes, the reader reads back unchanged.
    const CaseSnapshot written = CaseStore::snapshotOf(*model);
    const CaseModel reread = CaseStore::modelFromSnapshot(written);
    QIWU_FUZZ_CHECK(CaseStore::snapshotOf(reread) == written);
    // A case the collection has stored once keeps its version through every
    // later write and read (the first write may fill in what the collection
    // reads for an absent value, such as the creation time of a bazi case).
    const auto store = [](const CaseModel& record) {
        return std::visit(
            [](const auto& r) -> CaseModel {
                if constexpr (std::is_same_v<std::decay_t<decltype(r)>, Bazi>)
                    return throughCollection(r, baziSchema());
                else
                    return throughCollection(r, liuyaoSchema());
            },
            record);
    };
    const CaseModel stored = store(reread);
    const CaseSnapshot afterStore = CaseStore::snapshotOf(stored);
    QIWU_FUZZ_CHECK(CaseStore::snapshotOf(store(CaseStore::modelFromSnapshot(afterStore))) == afterStore);
    (void)CaseStore::view(written, QStringLiteral("0123456789abcdef0123456789abcdef"));
}

void backendRecord(const OrderedJson& value) {
    if (!value.is_object()) return;
    try {
        Liuyao record = Liuyao::fromJson(value);
        record.createdAt = QDateTime::currentDateTime();
        const OrderedJson body = record.toJson();
        Liuyao again = Liuyao::fromJson(body);
        again.createdAt = record.createdAt;
        QIWU_FUZZ_CHECK(again.toJson() == body);
    } catch (const LiuyaoFormatError&) {
    }
}

}  // namespace

int qiwuFuzzOne(const std::uint8_t* data, std::size_t size) {
    static Column column;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    column.readAll(bytes);
    const json_util::ParsedJson parsed = json_util::parse(bytes);
    if (!parsed.ok()) return 0;
    snapshotRoundTrips(parsed.value);
    backendRecord(parsed.value);
    return 0;
}
