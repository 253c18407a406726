// The evidence an agent task gathers from the built-in corpus and the user's
// books, kept in its run state: the rule outline of every section seen,
// related sections not read yet, sections read in part (where reading goes
// on) and to their end, and every source once. Each knowledge result passes
// through `record`, which folds it into the record and hands back what the
// model sees: the whole task's outline, continuations and related topics, and
// the sources as plain text. Also the budgets of the knowledge calls, and
// whether a book lookup was scoped to the library (which silences the
// knowledge follow-up nudge).
//
// Thread: pure functions over a run-state map; the caller's thread.
#pragma once

#include <QString>

#include "utils/json_types.h"

namespace qiwu::knowledge_evidence {

// The task's room for knowledge evidence in tokens: a quarter of the context
// policy's "compressionTokens" (64000 when absent), held to 2000..20000.
qint64 evidenceTokens(const OrderedJson& state);

// Where a section read starts: the requested offset, but never beyond where
// a section read in part goes on, and 0 for a section never read. Only a
// section read to its end may be read again from any point.
qint64 topicOffset(const OrderedJson& state, const QString& sectionId, qint64 requested);

// The characters of one section read: half of the evidence room left by the
// outline already recorded, held to 500..8000.
qint64 topicBudget(const OrderedJson& state);

// The token estimate of the outline already recorded.
qint64 outlineTokens(const OrderedJson& state);

// Folds a knowledge result into the state's evidence record and returns the
// result as the model sees it.
OrderedJson record(OrderedJson& state, OrderedJson result);

// Marks the task's book text as scoped to the library ("bookTextScoped")
// when the request names the library, a PDF, "this book" or the book's
// 《title》, or continues the last book search of the conversation.
void recordBookLookup(OrderedJson& state, const QString& request, const OrderedJson& result);

}  // namespace qiwu::knowledge_evidence
