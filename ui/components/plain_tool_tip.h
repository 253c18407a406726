// A tool tip that shows its text as typed. Qt renders a tool tip as rich text
// when the text merely looks like markup, so a case name or a PDF outline
// entry such as <img src="file:///…"> would be rendered, and load that file.
//
// Thread: any; a pure function.
#pragma once

#include <QString>

namespace qiwu::ui {

// `text` unchanged when Qt would show it as plain text; otherwise the same
// text escaped inside a paragraph that keeps its spaces and line breaks.
QString plainToolTip(const QString& text);

}  // namespace qiwu::ui
