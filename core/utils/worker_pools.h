// The program's own worker threads, for its database, file and network work
// that can take long. Qt's shared pool (the global instance) is left to Qt:
// in Qt 6.4 its raster engine and image conversion split their work over
// that pool and wait for it, so every paint of the window would queue behind
// work of ours there.
//
// Thread: any. The pools are made at first use and never destroyed, so a
// worker never meets a pool that is gone; the quit road waits for them
// (waitForAll) before the statics the workers use are destroyed.
#pragma once

class QThreadPool;

namespace qiwu::worker_pools {

// Work someone waits for: the databases' openings, the case lists' and the
// conversation list's reads, images decoded, files copied and checked
// (backups, imports, the book library), the knowledge index, the chat's and
// the assistant's tools' work. At least four threads, so that one or two
// long jobs (an import's check, the knowledge index) leave threads for an
// opening and the lists' reads.
QThreadPool& background();

// The full sync's pages: listing answers read, pages compared with the local
// cases, new cases stored. Two threads: a page's write and the next page's
// read or compare go side by side, and however long a page's write runs, it
// takes none of background()'s threads.
QThreadPool& sync();

// The folds of the databases' write-ahead logs, one at a time: a long one
// (a log a killed run left) delays no other work, and folds never compete
// with each other for the disk.
QThreadPool& logFolds();

// Blocks until every pool above has nothing queued or running, work that one
// pool's work gave another included.
void waitForAll();

}  // namespace qiwu::worker_pools
