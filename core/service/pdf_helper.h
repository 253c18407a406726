// The PDF engine's helper program, `qiwu-pdf`: it opens, reads and draws
// PDFs with Qt PDF (and reads their outline and links with qpdf) on behalf of
// the PdfEngine of the program that started it. A hostile file can make a
// PDF library spin for minutes or eat gigabytes; in a helper of its own it
// does so under a deadline the engine enforces by killing it, and under a
// memory cap, without taking the program with it. Being a program of its own,
// it is the only one that loads those libraries: the application starts
// without them.
//
// The program's main (service/pdf_helper.cpp) answers only when started with
// `kFlag`; the engine finds it beside the program that uses the engine.
#pragma once

namespace qiwu::pdf_helper {

// The helper's file name, without the system's suffix for programs.
inline constexpr char kProgramName[] = "qiwu-pdf";

// The first argument the helper expects; the second is its memory cap in
// bytes.
inline constexpr char kFlag[] = "--qiwu-pdf-helper";

}  // namespace qiwu::pdf_helper
