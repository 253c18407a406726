#include "service/cases_set_aside.h"

#include "model/bazi_collection.h"
#include "model/liuyao_collection.h"
#include "model/setting.h"
#include "service/case_store_rows.h"
#include "service/diagnostics/diagnostic_database.h"
#include "service/diagnostics/diagnostic_log.h"
#include "utils/json_util.h"

#include <QHash>
#include <QSet>

using namespace Qt::Literals::StringLiterals;

namespace qiwu::cases_set_aside {

namespace {

using json_util::textAt;
using json_util::toQt;
using json_util::toStd;
using json_util::valueAt;

struct AsideCase {
    QString type;
    qint64 id = 0;
    QString accountScope;  // whose change waits
};

// What moves for `accountScope` now: the cases to set aside and the rows of
// the cases to bring back.
struct AsideMoves {
    QList<AsideCase> out;
    QList<Setting> back;
    bool isEmpty() const { return out.isEmpty() && back.isEmpty(); }
};

bool isRealAccount(const QString& scope) { return !scope.isEmpty() && scope != u"local"_s; }

std::optional<CaseModel> asideStoredCase(ObjectDatabase& db, QStringView type, qint64 id) {
    if (type == u"bazi") {
        if (std::optional<Bazi> b = bazis(db).get(id)) return CaseModel(std::move(*b));
        return std::nullopt;
    }
    if (std::optional<Liuyao> l = liuyaos(db).get(id)) return CaseModel(std::move(*l));
    return std::nullopt;
}

std::optional<QString> asideEditTimes(const CaseModel& record) {
    return std::visit([](const auto& r) { return r.editedAt; }, record);
}

OrderedJson asideRowJson(const QString& accountScope, const CaseModel& record) {
    OrderedJson json = OrderedJson::object();
    json["accountScope"] = toStd(accountScope);
    json["case"] = CaseStore::snapshotOf(record);
    const std::optional<QString> edited = asideEditTimes(record);
    json["editedAt"] = edited ? OrderedJson(toStd(*edited)) : OrderedJson(nullptr);
    return json;
}

// The record a row keeps, its edit times included. Throws CaseSnapshotError.
CaseModel asideRecordOf(const OrderedJson& json) {
    CaseModel record = CaseStore::modelFromSnapshot(valueAt(json, "case"));
    const OrderedJson& edited = valueAt(json, "editedAt");
    std::visit(
        [&](auto& r) {
            r.editedAt = edited.is_string() ? std::optional<QString>(toQt(edited.get<std::string>())) : std::nullopt;
        },
        record);
    return record;
}

AsideMoves asideMovesFor(ObjectDatabase& db, const QString& accountScope) {
    AsideMoves moves;
    const SettingCollection rows = settings(db);
    QHash<QString, AsideCase> others;  // "type/id" -> the case, held by another account's rows
    QSet<QString> own;                 // "type/id" held by rows of this account
    const QList<Setting> outbox =
        rows.where(SettingQueryFilter::keyStartsWith(case_store_rows::kOutboxPrefix.toString())).findAll();
    for (const Setting& row : outbox) {
        const OrderedJson json = json_util::parseOrDiscard(row.stringValue.value_or(QString()).toUtf8());
        const QString type = textAt(json, "type");
        const OrderedJson& id = valueAt(json, "id");
        const QString owner = textAt(json, "accountScope");
        if ((type != u"liuyao"_s && type != u"bazi"_s) || !id.is_number_integer() || !isRealAccount(owner)) continue;
        const QString caseKey = type + u'/' + QString::number(id.get<qint64>());
        if (owner == accountScope) own.insert(caseKey);
        else if (!others.contains(caseKey)) others.insert(caseKey, AsideCase{type, id.get<qint64>(), owner});
    }
    for (auto it = others.cbegin(); it != others.cend(); ++it) {
        if (own.contains(it.key())) continue;
        if (asideStoredCase(db, it->type, it->id)) moves.out.push_back(*it);
    }
    for (const Setting& row : rows.where(SettingQueryFilter::keyStartsWith(kPrefix.toString())).findAll()) {
        const OrderedJson json = json_util::parseOrDiscard(row.stringValue.value_or(QString()).toUtf8());
        if (textAt(json, "accountScope") == accountScope) moves.back.push_back(row);
    }
    return moves;
}

void applyAsideMoves(ObjectDatabase& db, const AsideMoves& moves) {
    const SettingCollection rows = settings(db);
    for (const AsideCase& c : moves.out) {
        const std::optional<CaseModel> record = asideStoredCase(db, c.type, c.id);
        if (!record) continue;
        rows.put(Setting{.key = key(c.type, c.id),
                         .stringValue = toQt(json_util::compactDump(asideRowJson(c.accountScope, *record)))});
        if (c.type == u"bazi"_s) bazis(db).remove(c.id);
        else liuyaos(db).remove(c.id);
    }
    for (const Setting& row : moves.back) {
        const OrderedJson json = json_util::parseOrDiscard(row.stringValue.value_or(QString()).toUtf8());
        CaseModel record;
        try {
            record = asideRecordOf(json);
        } catch (const CaseSnapshotError&) {
            // Left as it is: dropped, the change it waits with would be lost.
            DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
            continue;
        }
        // Local ids are never handed out again: the id is still this case's.
        const QString type = CaseStore::caseTypeOf(record);
        if (!asideStoredCase(db, type, CaseStore::caseIdOf(record))) {
            std::visit(
                [&](const auto& r) {
                    if constexpr (std::is_same_v<std::decay_t<decltype(r)>, Bazi>) bazis(db).put(r);
                    else liuyaos(db).put(r);
                },
                record);
        }
        rows.deleteByKey(row.key);
    }
}

}  // namespace

QString key(QStringView type, qint64 id) {
    return kPrefix.toString() + type.toString() + u'.' + QString::number(id);
}

void followAccount(ObjectDatabase& db, const QString& accountScope) {
    if (!isRealAccount(accountScope)) return;
    try {
        // Read first: most calls find nothing to move and write nothing.
        if (db.readTxn([&] { return asideMovesFor(db, accountScope); }).isEmpty()) return;
        DiagnosticTransactions::diagnosticWriteTxn(db, [&] { applyAsideMoves(db, asideMovesFor(db, accountScope)); });
    } catch (...) {
        DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
    }
}

std::optional<CaseModel> caseOf(const SettingCollection& rows, QStringView type, qint64 id) {
    const std::optional<Setting> row = rows.getByKey(key(type, id));
    if (!row || !row->stringValue) return std::nullopt;
    try {
        return asideRecordOf(json_util::parseOrDiscard(row->stringValue->toUtf8()));
    } catch (const CaseSnapshotError&) {
        return std::nullopt;
    }
}

void replaceCase(const SettingCollection& rows, const CaseModel& record) {
    const QString rowKey = key(CaseStore::caseTypeOf(record), CaseStore::caseIdOf(record));
    std::optional<Setting> row = rows.getByKey(rowKey);
    if (!row || !row->stringValue) return;
    const OrderedJson json = json_util::parseOrDiscard(row->stringValue->toUtf8());
    row->stringValue = toQt(json_util::compactDump(asideRowJson(textAt(json, "accountScope"), record)));
    rows.put(*row);
}

int count(ObjectDatabase& db) {
    return int(settings(db).where(SettingQueryFilter::keyStartsWith(kPrefix.toString())).count());
}

}  // namespace qiwu::cases_set_aside
