/*
 * Pairs each failure of the case store with a fixed code and the sentence shown to the user. A
 * factory hands the exception back by value and the caller throws it; the braced returns work
 * because the constructor is not explicit. Situations that share a code differ in their sentence
 * alone, so a handler that reads code() cannot tell them apart. The constructor fills the base
 * class from the code first, and then moves both strings into the members.
 */
#include "service/case_store_exception.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

// what() carries only the code: exception texts reach logs, and a case
// store sentence is for the user alone.
CaseStoreException::CaseStoreException(QString code, QString message)
    : std::runtime_error(code.toStdString()), m_code(std::move(code)), m_message(std::move(message)) {}

CaseStoreException CaseStoreException::invalidOperationId() {
    return {u"invalid_operation"_s, u"操作标识无效。"_s};
}
// Undo throws this for a clear's own receipt, which is saved with neither a before nor an after
// snapshot.
CaseStoreException CaseStoreException::notUndoable() { return {u"invalid_operation"_s, u"该操作不能撤销。"_s}; }
CaseStoreException CaseStoreException::operationConflict() {
    return {u"operation_conflict"_s, u"同一操作不能更换参数，请重新发起。"_s};
}
// The limits in these sentences are plain text and do not follow the constants the checks use, so
// a changed limit needs both edited.
CaseStoreException CaseStoreException::invalidLabel() {
    return {u"invalid_patch"_s, u"名称需为 1–200 个字。"_s};
}
CaseStoreException CaseStoreException::labelNotText() { return {u"invalid_patch"_s, u"名称不能为空。"_s}; }
CaseStoreException CaseStoreException::patchKeys() {
    return {u"invalid_patch"_s, u"仅可修改名称、断语和标签。"_s};
}
CaseStoreException CaseStoreException::invalidSummary() {
    return {u"invalid_patch"_s, u"断语需为不超过 50000 字的文本。"_s};
}
CaseStoreException CaseStoreException::invalidSummaryMode() {
    return {u"invalid_patch"_s, u"断语操作应为追加、替换或清空。"_s};
}
CaseStoreException CaseStoreException::summaryMissing() {
    return {u"invalid_patch"_s, u"请提供要写入的断语。"_s};
}
CaseStoreException CaseStoreException::invalidTags() {
    return {u"invalid_patch"_s, u"标签需为文本列表，最多 50 项，每项不超过 100 字。"_s};
}
CaseStoreException CaseStoreException::invalidRegion() {
    return {u"invalid_patch"_s, u"出生地需为不超过 200 字的文字。"_s};
}
CaseStoreException CaseStoreException::changedBeforeSave() {
    return {u"conflict"_s, u"案例已发生修改，请读取最新内容后再保存。"_s};
}
CaseStoreException CaseStoreException::versionRequired() {
    return {u"conflict"_s, u"保存已有案例需要打开时的版本，请重新打开案例。"_s};
}
CaseStoreException CaseStoreException::caseReplaced() { return {u"conflict"_s, u"案例已更换，请重新打开。"_s}; }
// Thrown when the expected version is empty as well as when it differs from the stored one.
CaseStoreException CaseStoreException::changedBeforeOperation() {
    return {u"conflict"_s, u"案例已发生修改，请读取最新内容后再操作。"_s};
}
CaseStoreException CaseStoreException::changedSinceOperation() {
    return {u"conflict"_s, u"案例已发生后续修改，请先查看最新内容。"_s};
}
CaseStoreException CaseStoreException::clearStale() {
    return {u"conflict"_s, u"案例已发生变化，请重新确认清空范围和数量。"_s};
}
CaseStoreException CaseStoreException::deletedWhileEditing() {
    return {u"not_found"_s, u"这条案例已被删除。"_s};
}
CaseStoreException CaseStoreException::caseNotFound() { return {u"not_found"_s, u"该案例不存在或已删除。"_s}; }
CaseStoreException CaseStoreException::operationNotFound() {
    return {u"not_found"_s, u"找不到可撤销的操作。"_s};
}
CaseStoreException CaseStoreException::visibleCaseGone() {
    return {u"not_found"_s, u"原案例已删除或变更，请重新打开。"_s};
}
CaseStoreException CaseStoreException::caseNotSaved() { return {u"not_found"_s, u"案例尚未保存。"_s}; }
CaseStoreException CaseStoreException::otherDatabaseRef() {
    return {u"wrong_database"_s, u"案例属于其它数据库，请重新查找。"_s};
}
CaseStoreException CaseStoreException::otherDatabasePreview() {
    return {u"wrong_database"_s, u"案例数据库已切换，请重新确认。"_s};
}
// Raised while saving a chart that names a case itself but whose caseDatabase is absent or is not
// the name of the open database.
CaseStoreException CaseStoreException::chartSavedElsewhere() {
    return {u"wrong_database"_s, u"请切回保存此案例时使用的数据库。"_s};
}
CaseStoreException CaseStoreException::invalidRef() { return {u"invalid_ref"_s, u"案例标识无效，请重新查找。"_s}; }
CaseStoreException CaseStoreException::invalidType() { return {u"invalid_type"_s, u"请选择六爻或八字案例。"_s}; }
// Undo compares the scope stored in the target's receipt with the current one and throws this
// before it looks at the snapshots.
CaseStoreException CaseStoreException::wrongAccount() {
    return {u"wrong_account"_s, u"此操作属于其它账号，无法撤销。"_s};
}
CaseStoreException CaseStoreException::queryBounds() {
    return {u"invalid_query"_s, u"每次查询 1–100 条案例，起始位置不能超过 10000。"_s};
}
CaseStoreException CaseStoreException::queryRange() {
    return {u"invalid_query"_s, u"查询结束时间必须晚于开始时间。"_s};
}
CaseStoreException CaseStoreException::wrongContext() {
    return {u"wrong_context"_s, u"账号或案例数据库已变化，请重新打开案例后操作。"_s};
}
CaseStoreException CaseStoreException::readFailed() { return {u"read_failed"_s, u"暂时无法读取案例，请重试。"_s}; }

}  // namespace qiwu
