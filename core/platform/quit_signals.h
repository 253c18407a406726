// The signals that ask a program to end: SIGTERM (a desktop session ending,
// a `kill`, a system shutdown), SIGINT (Ctrl+C in a terminal) and SIGHUP (its
// terminal gone). Left to their default they end the process where it
// stands, with writes still queued on its workers; routed here, the first of
// them becomes a call on the UI thread, from its event loop, so the program
// can leave by its ordinary road. The handler itself only notes the signal
// and writes its number into a pipe that a notifier on the UI thread reads.
//
// Once one has been taken, the road out runs: a SIGTERM or SIGHUP that
// follows is the same request and changes nothing (a desktop session's end
// sends SIGTERM and SIGHUP together, and SIGKILL only after its timeout);
// a SIGINT ends the process at once, as it would have without the handler,
// so that a person pressing Ctrl+C again can still cut a road that hangs.
//
// Elsewhere than on Unix this does nothing.
//
// Thread: UI thread (takenQuitSignal: any thread, or a signal handler).
#pragma once

#include <functional>

class QObject;

namespace qiwu::platform {

// From now on the first of these signals calls `onSignal` with its number,
// on `context`'s thread once its event loop (or any loop nested in it) runs,
// as long as `context` lives. A later call replaces the earlier one and
// makes the next signal a first again.
void routeQuitSignals(QObject* context, std::function<void(int signal)> onSignal);

// The number of the first quit signal taken since signals were last routed,
// also one that came when no event loop ran any more or `context` was
// gone; 0 when none came.
int takenQuitSignal();

}  // namespace qiwu::platform
