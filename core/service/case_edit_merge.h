// The three-way merge of case snapshots: the editing base, the editor's
// record ("mine") and the newest stored one ("latest"), compared by field
// groups, so that edits of different groups on two sides both survive and
// edits of one group on both sides are put to the user.
//
// Thread: plain values; any thread.
#pragma once

#include "service/case_store.h"
#include "service/case_store_exception.h"
#include "utils/json_util.h"

#include <QList>
#include <QStringList>

namespace qiwu {

// The snapshot keys that are compared and merged as one unit.
using CaseFieldGroup = QStringList;

class CaseEditMerge {
public:
    // Computes merged, rebased and conflicts once.
    CaseEditMerge(CaseSnapshot base, CaseSnapshot mine, CaseSnapshot latest);

    const CaseSnapshot& base() const { return m_base; }
    const CaseSnapshot& mine() const { return m_mine; }
    const CaseSnapshot& latest() const { return m_latest; }
    // latest with every group mine changed carrying mine's values.
    const CaseSnapshot& merged() const { return m_merged; }
    // latest with every conflicting group carrying base's values: the new
    // editing base once the editor has taken in latest.
    const CaseSnapshot& rebased() const { return m_rebased; }
    // The groups changed on both sides to different values, in group order.
    const QList<CaseFieldGroup>& conflicts() const { return m_conflicts; }

    // The five groups for a snapshot of this "type": label, summary, tags,
    // then gender and the birth data for "bazi", else the casting time and
    // the lines.
    static QList<CaseFieldGroup> fieldGroups(const CaseSnapshot& latest);

    // Whether two snapshots denote the same stored record: same type and
    // id, then the backend ids when both have one, else the creation times.
    static bool sameRecord(const CaseSnapshot& a, const CaseSnapshot& b);

    // The value the merge compares: a longitude of 0 without true solar
    // time, and an empty text (but an empty label), count as none; no tags
    // as an empty list; a "date" as its instant in whole milliseconds.
    static OrderedJson normalizedValue(const QString& key, const CaseSnapshot& snapshot);
    // Whether two snapshots hold the same content: every field group of
    // `a`'s type equal by normalizedValue.
    static bool sameContent(const CaseSnapshot& a, const CaseSnapshot& b);
    // Lists element by element in order, numbers by value (0 equals 0.0).
    static bool equal(const OrderedJson& x, const OrderedJson& y);

private:
    CaseSnapshot m_base;
    CaseSnapshot m_mine;
    CaseSnapshot m_latest;
    CaseSnapshot m_merged;
    CaseSnapshot m_rebased;
    QList<CaseFieldGroup> m_conflicts;
};

// A save that met edits of the same field group on both sides; carries the
// merge whose merged and rebased snapshots the editor offers to the user.
// Its conflicts are never empty.
class CaseEditConflict : public CaseStoreException {
public:
    explicit CaseEditConflict(CaseEditMerge merge);

    const CaseEditMerge& merge() const { return m_merge; }

private:
    CaseEditMerge m_merge;
};

}  // namespace qiwu
