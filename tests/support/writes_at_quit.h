// Test fixture: writes a user leaves queued as the program quits, and the
// check that every one of them landed. The chat store (as the application's
// container holds it) is given many rewrites of one conversation and the
// deletion of another, with its image; the shared book library is given
// category changes behind its first load. A quit test issues them in a child
// process, lets it quit the way the program does, then reads the files.
#pragma once

#include <QProcessEnvironment>
#include <QStringList>

namespace qiwu {
class ProviderContainer;
}

namespace qiwu::test {

// Issues the writes and returns without waiting for any of them; the last
// ones are a deletion and a rewrite. `rewrites` rewrites come before them.
// Requires: AppPaths points at a folder of this run only; UI thread.
void issueWritesLeftQueuedAtQuit(ProviderContainer& container, int rewrites);

// Starts this test program again with the environment variable
// `rootVariable` naming a fresh folder (and `variables` besides), waits for
// it to end, and returns what of those writes is missing from the files it
// left there, or how it failed to end cleanly (any way but returning
// `exitCode` from main); empty when all landed.
QStringList writesMissingAfterChildQuits(const QString& rootVariable, const QProcessEnvironment& variables = {},
                                         int exitCode = 0);

}  // namespace qiwu::test
