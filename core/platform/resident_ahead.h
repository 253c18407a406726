// Memory made resident ahead of its first write, on a thread of its own.
//
// The first write to each page of a fresh mapping costs a page fault. A
// window-sized picture (3 MB at 1,100 × 760) is some 800 pages, and painting
// the window's first frame into it takes those faults one by one on the UI
// thread. The operating system can fault a whole range in with one call, far
// cheaper per page, while the UI thread goes on with its own work.
//
// Thread: any. Returns at once.
#pragma once

#include <QtGlobal>

namespace qiwu::platform {

// Starts making the pages of [data, data + bytes) resident and writable.
// Nothing in the range is read or written, so the memory's contents stay as
// they are, and a range that is unmapped or reused meanwhile comes to no
// harm. On Linux from 5.14; elsewhere, and on older kernels, nothing is done.
void makeResidentAhead(const void* data, qsizetype bytes);

}  // namespace qiwu::platform
