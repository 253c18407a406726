// A small seeded mutation driver for the fuzz targets: each target defines
// qiwuFuzzOne, the driver replays a corpus folder through it and then a fixed
// number of mutations of the corpus, reproducibly from a seed. Built with the
// checked build's sanitizers, a finding stops the run and leaves the input
// that caused it in a findings folder, ready to be added to the corpus.
//
// A target feeds one input to one reader of outside data and checks what
// must hold afterwards. It lets the reader's documented refusals pass and
// nothing else: any other exception, a sanitizer report, a failed check or
// an input that runs too long is a finding.
//
// Thread: the driver's main thread runs every input; a watchdog thread ends
// the run when one input takes too long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Defined by each target: runs one input. Returns 0; a broken promise calls
// qiwuFuzzFail instead.
int qiwuFuzzOne(const std::uint8_t* data, std::size_t size);

// Ends the run as a finding: keeps the current input and says why.
[[noreturn]] void qiwuFuzzFail(std::string_view why);

// Checks a promise of the reader under test.
#define QIWU_FUZZ_CHECK(condition)                                   \
    do {                                                             \
        if (!(condition)) qiwuFuzzFail("check failed: " #condition); \
    } while (false)
