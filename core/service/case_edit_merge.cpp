/*
 * Merges an edited case with a stored one that may have changed meanwhile, comparing three
 * snapshots: the base the edit started from, the user's version and the latest. Fields are
 * compared and taken over in groups, after normalising values that mean the same. The constructor
 * does the whole merge, and CaseEditConflict carries its result to the catcher when a choice is
 * needed. Normalised values serve comparison only; the snapshots it builds receive the values as
 * written.
 */
#include "service/case_edit_merge.h"

#include "service/chart_json.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {
namespace {

using json_util::valueAt;

bool groupEqual(const CaseFieldGroup& group, const CaseSnapshot& first, const CaseSnapshot& second) {
    for (const QString& key : group) {
        if (!CaseEditMerge::equal(CaseEditMerge::normalizedValue(key, first),
                                  CaseEditMerge::normalizedValue(key, second)))
            return false;
    }
    return true;
}

}  // namespace

// Fields that depend on each other share a group, so a merge cannot pair one side's date with the
// other side's pillars. Any type other than bazi gets the hexagram groups.
QList<CaseFieldGroup> CaseEditMerge::fieldGroups(const CaseSnapshot& latest) {
    const bool bazi = valueAt(latest, u"type"_s) == "bazi";
    QList<CaseFieldGroup> groups{{u"label"_s}, {u"summary"_s}, {u"tags"_s}};
    if (bazi) {
        groups.append({u"gender"_s});
        groups.append({u"date"_s, u"isLunar"_s, u"isSolar"_s, u"region"_s, u"longitude"_s, u"siZhu"_s});
    } else {
        groups.append({u"date"_s, u"ganZhiDate"_s});
        groups.append({u"yaoList"_s, u"zhuaGua"_s, u"bianGua"_s});
    }
    return groups;
}

OrderedJson CaseEditMerge::normalizedValue(const QString& key, const CaseSnapshot& snapshot) {
    const OrderedJson& v = valueAt(snapshot, key);
    if (key == u"longitude"_s) {
        const OrderedJson& isSolar = valueAt(snapshot, u"isSolar"_s);
        // A longitude of 0 equals none only while isSolar is explicitly false; otherwise 0 is a
        // real meridian.
        if (isSolar.is_boolean() && !isSolar.get<bool>() && v.is_number() && v.get<double>() == 0.0)
            return nullptr;
    }
    if (key == u"tags"_s && v.is_null()) return OrderedJson::array();
    if (key == u"date"_s && v.is_string()) {
        // A text that is no moment is compared as written rather than
        // failing the whole save.
        if (const auto moment = chart_json::parseTime(QString::fromStdString(v.get<std::string>())))
            return moment->toMSecsSinceEpoch();
        return v;
    }
    // An empty text equals a missing one, except for the label, where clearing it counts as an
    // edit.
    if (v.is_string() && v.get_ref<const std::string&>().empty() && key != u"label"_s) return nullptr;
    return v;
}

bool CaseEditMerge::sameContent(const CaseSnapshot& a, const CaseSnapshot& b) {
    for (const CaseFieldGroup& group : fieldGroups(a)) {
        if (!groupEqual(group, a, b)) return false;
    }
    return true;
}

bool CaseEditMerge::equal(const OrderedJson& x, const OrderedJson& y) {
    // nlohmann compares arrays element by element and numbers by value
    // across integer and floating-point representations.
    return x == y;
}

// With base A, mine B and latest A, merged takes B and rebased keeps A. With latest C the group is
// also a conflict: merged still takes B, while rebased goes back to A. The two results therefore
// differ only in groups the user changed.
CaseEditMerge::CaseEditMerge(CaseSnapshot base, CaseSnapshot mine, CaseSnapshot latest)
    : m_base(std::move(base)), m_mine(std::move(mine)), m_latest(std::move(latest)) {
    m_merged = m_latest;
    m_rebased = m_latest;
    for (const CaseFieldGroup& group : fieldGroups(m_latest)) {
        if (groupEqual(group, m_mine, m_base)) continue;    // the user left it alone
        if (groupEqual(group, m_mine, m_latest)) continue;  // both sides agree
        const bool conflict = !groupEqual(group, m_latest, m_base);
        if (conflict) m_conflicts.append(group);
        // The whole group is copied, including keys the user did not touch.
        for (const QString& key : group) {
            const std::string k = key.toStdString();
            m_merged[k] = valueAt(m_mine, key);
            if (conflict) m_rebased[k] = valueAt(m_base, key);
        }
    }
}

bool CaseEditMerge::sameRecord(const CaseSnapshot& a, const CaseSnapshot& b) {
    if (valueAt(a, u"type"_s) != valueAt(b, u"type"_s)) return false;
    if (valueAt(a, u"id"_s) != valueAt(b, u"id"_s)) return false;
    const OrderedJson& objectA = valueAt(a, u"objectId"_s);
    const OrderedJson& objectB = valueAt(b, u"objectId"_s);
    // Object ids settle the matter when both sides have one; otherwise creation times decide, and
    // a time on one side only means different records.
    if (!objectA.is_null() && !objectB.is_null()) return objectA == objectB;
    const OrderedJson& createdA = valueAt(a, u"createdAt"_s);
    const OrderedJson& createdB = valueAt(b, u"createdAt"_s);
    if (createdA.is_null() && createdB.is_null()) {
        if (!a.is_object()) return true;
        // With neither object ids nor creation times to go by, the contents must match, here
        // without normalising.
        for (auto it = a.begin(); it != a.end(); ++it) {
            if (!equal(it.value(), valueAt(b, QString::fromStdString(it.key())))) return false;
        }
        return true;
    }
    return createdA == createdB;
}

CaseEditConflict::CaseEditConflict(CaseEditMerge merge)
    : CaseStoreException(u"conflict"_s, u"同一项内容已被修改，请选择要保存的版本。"_s), m_merge(std::move(merge)) {}

}  // namespace qiwu
