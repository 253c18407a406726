// Helper processes: where the program finds a helper program shipped beside
// it, and what a helper sets up about itself: a cap on its memory, an end
// together with the program that started it (and not before it, at the
// signals that ask the program to end), and a private channel for its
// answers that stray library output cannot spoil.
//
// Thread: programBeside from any thread once the application object exists;
// the others at the start of the helper's main, before any thread.
#pragma once

#include <QString>
#include <QtGlobal>

namespace qiwu::platform {

// The path of the program `name` in this program's own folder, with the
// system's suffix for programs (".exe" on Windows).
QString programBeside(const QString& name);

// Caps the process's address space at `bytes`, so that a runaway allocation
// fails inside the helper instead of taking the machine's memory. Linux only
// (RLIMIT_AS); a no-op on other systems, which have no such per-process
// limit without a job object, and in builds with AddressSanitizer, whose
// shadow memory needs far more address space than any sane cap. False when
// the cap could not be set.
bool limitAddressSpace(qint64 bytes);

// Makes the process end when the process that started it ends, even while
// it is stuck in a long computation. Linux only (a parent-death signal);
// elsewhere the helper ends when it finds its input closed.
void endWithParent();

// Lets the signals that ask a program to end (SIGTERM, SIGHUP, SIGINT) pass
// the helper by. A desktop session's end and a service manager's stop send
// them to every process of the program, and Ctrl+C to its whole process
// group, the helper included; the program then finishes what it was doing,
// which may be waiting on the helper, and ends it with itself (above, and
// when its input closes). Unix only; elsewhere there are no such signals.
void ignoreQuitSignals();

// The standard output descriptor, moved aside for the helper's replies; the
// standard output itself then writes to the standard error, so that a
// library that prints cannot corrupt the replies. POSIX only; elsewhere the
// standard output is returned as it is.
int takeStandardOutput();

// Lets the allocator keep up to `bytes` of freed memory for reuse instead
// of handing it back to the system at once. A helper that makes an image of
// megabytes per request otherwise pays a page fault for every page of every
// image afresh, which more than doubled the time of a rendered page. glibc
// only; a no-op elsewhere and under AddressSanitizer.
void keepFreedMemory(qint64 bytes);

// Hands the free memory the allocator kept back to the system now. glibc
// only; a no-op elsewhere and under AddressSanitizer.
void returnFreedMemory();

// Memory of `bytes` of its own, mapped from the system (all its pages at
// once) and handed back to it by freePages. Null when the system has none to
// give. Elsewhere than POSIX it comes from the allocator.
void* allocatePages(qint64 bytes);
void freePages(void* address, qint64 bytes);

// Lets the pages of a read-only file mapping that were read so far leave the
// process's resident memory; touched again, they come back from the
// system's file cache. POSIX only; a no-op elsewhere.
void forgetMappedPages(const void* address, qint64 bytes);

}  // namespace qiwu::platform
