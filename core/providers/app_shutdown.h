// The program's one road out: everything it started that may still be at
// work is ended in order, each with what it was asked to do finished, before
// `main` returns and the statics its threads use are destroyed. The state
// container stays alive (it is never destroyed); only its services' workers
// end.
//
// Thread: UI thread, once the event loop has ended and the root view is gone,
// while the application object still exists.
#pragma once

namespace qiwu {

class ProviderContainer;

namespace app_shutdown {

// In this order: the chat store's writer (its queued rewrites and deletions
// land), the book library's queue (its operations run to their end), the
// program's worker pools (utils/worker_pools.h: the sync's page reads and
// writes, the lists' and the conversation list's reads, the chat's
// run-state and checkpoint workers, the knowledge index, the library's and
// the images' file work, the databases' openings and the folds of their
// logs, start-up's workers), the session bus connected ahead, then every
// open database is closed (each leaves no log behind), and last the
// diagnostics log, so that what the others report on the way is journaled.
// A database write asked for afterwards fails with DbError.
void finishWork(ProviderContainer& container);

}  // namespace app_shutdown
}  // namespace qiwu
