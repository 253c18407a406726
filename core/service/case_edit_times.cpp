/*
 * Turns a case record or a backend value into a map from group name to last edit, and writes that
 * map back in the stored and the remote form. Both directions share one reader and one writer,
 * which differ only in whether the own mark passes. A local change goes through stampEdit, whose
 * result withEditTimes puts into the record; backendBody later derives the sent form from that
 * text. newerEdit keeps no state and decides from the times and values passed in.
 */
#include "service/case_edit_times.h"

#include "service/case_edit_merge.h"
#include "utils/json_util.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {
namespace {

using json_util::valueAt;

// The groups of a case of this type, by the merge's own list.
QList<CaseFieldGroup> groupsOfType(QStringView type) {
    // A probe holding nothing but the type is enough to ask for the groups; a type other than
    // "bazi" is taken as liuyao.
    OrderedJson probe = OrderedJson::object();
    probe["type"] = type == u"bazi" ? "bazi" : "liuyao";
    return CaseEditMerge::fieldGroups(probe);
}

// Ends at 0, the epoch, when neither date is valid, so such a record's groups lose to an edit with
// a real time.
qint64 fallbackMs(const CaseModel& record) {
    return std::visit(
        [](const auto& r) -> qint64 {
            if (r.updatedAt && r.updatedAt->isValid()) return r.updatedAt->toMSecsSinceEpoch();
            return r.createdAt.isValid() ? r.createdAt.toMSecsSinceEpoch() : 0;
        },
        record);
}

// Only "at" is required: without an integer there the whole entry is dropped and readGroups uses
// its fallback. A non-integer in "replaced" is skipped alone, so [5, "x", 9] reads as 5 and 9.
std::optional<GroupEdit> readEdit(const OrderedJson& value) {
    const OrderedJson& at = valueAt(value, "at");
    if (!at.is_number_integer()) return std::nullopt;
    GroupEdit edit;
    edit.at = at.get<qint64>();
    const OrderedJson& replaced = valueAt(value, "replaced");
    if (replaced.is_array()) {
        for (const OrderedJson& time : replaced)
            if (time.is_number_integer()) edit.replaced.append(time.get<qint64>());
    }
    const OrderedJson& own = valueAt(value, "own");
    // The type is checked first because get<bool> throws on a value that is not a boolean.
    edit.own = own.is_boolean() && own.get<bool>();
    return edit;
}

// Every group of `type`, from `json` where it holds a readable time, else at
// `fallback`.
QMap<QString, GroupEdit> readGroups(const OrderedJson& json, QStringView type, qint64 fallback, bool keepOwn) {
    QMap<QString, GroupEdit> groups;
    for (const CaseFieldGroup& group : groupsOfType(type)) {
        const QString name = editGroupName(group);
        std::optional<GroupEdit> edit =
            json.is_object() ? readEdit(valueAt(json, name.toStdString())) : std::nullopt;
        // The fallback edit has no replaced times and is not own, since nothing shows that it was
        // made on this device.
        if (!edit) edit = GroupEdit{.at = fallback};
        if (!keepOwn) edit->own = false;
        groups.insert(name, *edit);
    }
    return groups;
}

// Leaves out an empty "replaced" and a false "own"; readEdit gives the same defaults for absent
// keys, so the short form reads back equal.
OrderedJson writeGroups(const QMap<QString, GroupEdit>& groups, bool withOwn) {
    OrderedJson out = OrderedJson::object();
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        OrderedJson edit = OrderedJson::object();
        edit["at"] = it->at;
        if (!it->replaced.isEmpty()) {
            OrderedJson replaced = OrderedJson::array();
            for (qint64 time : it->replaced) replaced.push_back(time);
            edit["replaced"] = std::move(replaced);
        }
        if (withOwn && it->own) edit["own"] = true;
        out[it.key().toStdString()] = std::move(edit);
    }
    return out;
}

// Returns a reference into the record, so the record must outlive its use; the spelled-out return
// type keeps the lambda from copying the text.
const std::optional<QString>& storedText(const CaseModel& record) {
    return std::visit([](const auto& r) -> const std::optional<QString>& { return r.editedAt; }, record);
}

}  // namespace

QString editGroupName(const QStringList& group) { return group.value(0); }

CaseEditTimes CaseEditTimes::of(const CaseModel& record) {
    const std::optional<QString>& text = storedText(record);
    // A record without text yields a null value, which is no object, so each group takes the
    // fallback time.
    const OrderedJson json = text ? json_util::parseOrDiscard(text->toUtf8()) : OrderedJson();
    CaseEditTimes times;
    times.m_groups = readGroups(json, CaseStore::caseTypeOf(record), fallbackMs(record), true);
    return times;
}

CaseEditTimes CaseEditTimes::fromRemote(const OrderedJson& editedAt, QStringView type, qint64 updatedMs) {
    CaseEditTimes times;
    times.m_groups = readGroups(editedAt, type, updatedMs, false);
    // The server wrote the record at `updatedMs`, so every edit it carries
    // was made by then. A later time (a clock far off, a record written by
    // hand) would win every later conflict of its group on every device.
    times.noLaterThan(updatedMs);
    return times;
}

bool CaseEditTimes::isKept(const CaseModel& record) { return storedText(record).has_value(); }

void CaseEditTimes::set(const QString& name, GroupEdit edit) {
    // The newest count: an old edit that gave way has long been learnt of.
    std::sort(edit.replaced.begin(), edit.replaced.end(), std::greater<>());
    // std::unique drops only adjacent repeats, hence the sort before it: 5, 9, 5 becomes 9, 5, 5
    // and then 9, 5. With the newest first, the resize below cuts off the oldest.
    edit.replaced.erase(std::unique(edit.replaced.begin(), edit.replaced.end()), edit.replaced.end());
    if (edit.replaced.size() > kCaseEditReplacedLimit) edit.replaced.resize(kCaseEditReplacedLimit);
    m_groups.insert(name, std::move(edit));
}

void CaseEditTimes::noLaterThan(qint64 ms) {
    for (GroupEdit& edit : m_groups) edit.at = std::min(edit.at, ms);
}

QString CaseEditTimes::toStored() const { return QString::fromStdString(json_util::compactDump(writeGroups(m_groups, true))); }

OrderedJson CaseEditTimes::toRemote() const { return writeGroups(m_groups, false); }

CaseModel withEditTimes(CaseModel record, const CaseEditTimes& times) {
    std::visit([&](auto& r) { r.editedAt = times.toStored(); }, record);
    return record;
}

CaseModel withEditTimesNoLaterThan(CaseModel record, qint64 updatedMs) {
    // Writing times here would fix the fallback times as the record's own, and backendBody would
    // start sending them.
    if (!CaseEditTimes::isKept(record)) return record;
    CaseEditTimes times = CaseEditTimes::of(record);
    times.noLaterThan(updatedMs);
    return withEditTimes(std::move(record), times);
}

OrderedJson backendBody(const CaseModel& record) {
    OrderedJson body = std::visit([](const auto& r) { return r.toJson(); }, record);
    if (CaseEditTimes::isKept(record)) body["editedAt"] = CaseEditTimes::of(record).toRemote();
    return body;
}

OrderedJson groupValues(const QStringList& group, const CaseSnapshot& snapshot) {
    OrderedJson values = OrderedJson::array();
    for (const QString& key : group) values.push_back(CaseEditMerge::normalizedValue(key, snapshot));
    return values;
}

CaseEditTimes stampEdit(const std::optional<CaseModel>& before, const CaseSnapshot& after, qint64 nowMs) {
    const QString type = valueAt(after, "type") == "bazi" ? u"bazi"_s : u"liuyao"_s;
    CaseEditTimes times = before ? CaseEditTimes::of(*before) : CaseEditTimes();
    const std::optional<CaseSnapshot> old =
        before ? std::optional<CaseSnapshot>(CaseStore::snapshotOf(*before)) : std::nullopt;
    // Without an earlier record there is nothing to compare, so the loop stamps each group.
    for (const CaseFieldGroup& group : groupsOfType(type)) {
        if (old && CaseEditMerge::equal(groupValues(group, *old), groupValues(group, after))) continue;
        const QString name = editGroupName(group);
        // Starts from the earlier edit only to carry its replaced times on; its time and own mark
        // are overwritten below.
        GroupEdit edit = old ? times.group(name) : GroupEdit();
        edit.at = nowMs;
        edit.own = true;
        times.set(name, std::move(edit));
    }
    return times;
}

EditSide newerEdit(qint64 mineAt, const OrderedJson& mineValues, qint64 theirsAt, const OrderedJson& theirsValues) {
    if (mineAt != theirsAt) return mineAt > theirsAt ? EditSide::mine : EditSide::theirs;
    // On a tie, with texts ["a"] for mine and ["b"] for theirs, theirs wins; on the other device
    // the sides are swapped and ["b"] wins again as mine. Equal texts give theirs.
    return json_util::canonicalDump(mineValues) > json_util::canonicalDump(theirsValues) ? EditSide::mine
                                                                                         : EditSide::theirs;
}

}  // namespace qiwu
