// Memory made resident ahead of its first write, on a thread of its own.
//
// The first write to each page of a fresh mapping costs a page fault. A
// window-sized picture (3 MB at 1,100 × 760) is some 800 pages, and painting
// the window's first frame into it takes those faults one by one on the UI
// thread. The operating system can fault a whole range in with one call, far
// cheaper per page, while the UI thread goes on with its own work. On a
// virtual machine that keeps its own map of the program's memory (as
// shadow-paging hypervisors do) the first access to each page from the
// program still costs a trip to the host after that; a read of each page
// pays it on the same thread.
//
// Thread: the object is made and ended on one thread; the work runs on its own.
#pragma once

#include <QtGlobal>

#include <thread>

namespace qiwu::platform {

class ResidentAhead {
public:
    // Starts making the pages of [data, data + bytes) resident and writable.
    // Requires: the range stays mapped, and unwritten by others, until the
    // object ends. It is read but never written: what is in it stays as it
    // is. On Linux from 5.14; elsewhere, on older kernels, or with no thread
    // to spare, nothing is done.
    ResidentAhead(const void* data, qsizetype bytes);
    // Waits for the work, which is over in a few milliseconds.
    ~ResidentAhead();

    ResidentAhead(const ResidentAhead&) = delete;
    ResidentAhead& operator=(const ResidentAhead&) = delete;

private:
    std::thread m_thread;
};

}  // namespace qiwu::platform
