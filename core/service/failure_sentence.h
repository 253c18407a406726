// The one sentence a screen shows for a failure. Errors that carry a
// sentence for the user give it (a case-store refusal, a model request, a
// configuration the user can correct, a chart input); a database error gives
// the sentence of its kind, never its detail, which is for the diagnostics
// log; anything else, a calendar error included, gives the caller's own
// sentence for the operation that failed.
//
// Thread: any.
#pragma once

#include <QString>
#include <exception>

namespace qiwu {

// `fallback` is the operation's own wording, such as "保存失败，请重试。".
// A null `error` gives `fallback` too.
QString failureSentence(const std::exception_ptr& error, const QString& fallback);

}  // namespace qiwu
