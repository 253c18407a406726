// The eight tools of the group "cases": search, count, read, edit, save,
// delete, clear and undo the user's saved liuyao and bazi cases, always
// through the task's case store, so its snapshots, versions, receipts, outbox
// rows and undo apply to the assistant as to every other writer. Deleting and
// clearing ask the user first through the chat screen; every change records
// its receipt as a "mutation" artifact.
//
// Thread: the UI thread, as DomainTools.
#pragma once

namespace qiwu {

class DomainTools;

// Registers cases_search, cases_statistics, cases_get, cases_update,
// cases_create, cases_delete, cases_clear and cases_undo.
void addCaseTools(DomainTools& tools);

}  // namespace qiwu
