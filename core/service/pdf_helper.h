// The PDF engine's helper process: the program itself started with
// `kFlag`, which opens, reads and draws PDFs with Qt PDF (and reads their
// outline and links with qpdf) on behalf of the PdfEngine of the program that
// started it. A hostile file can make a PDF library spin for minutes or eat
// gigabytes; in a helper of its own it does so under a deadline the engine
// enforces by killing it, and under a memory cap, without taking the
// program with it.
//
// Every program that uses the PdfEngine (the application and the test and
// bench programs) calls runIfAsked first thing in main.
#pragma once

#include <optional>

namespace qiwu::pdf_helper {

// The first argument that makes a program the helper; the second is its
// memory cap in bytes.
inline constexpr char kFlag[] = "--qiwu-pdf-helper";

// Runs the helper when argv asks for it, until its input closes, and gives
// its exit code; nothing for an ordinary start.
std::optional<int> runIfAsked(int argc, char** argv);

}  // namespace qiwu::pdf_helper
