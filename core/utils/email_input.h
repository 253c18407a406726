// Clean-up of a typed or pasted e-mail address before it is checked or sent:
// invisible and formatting characters are dropped and the ends trimmed.
//
// Thread: any; pure.
#pragma once

#include <QString>

namespace qiwu::email_input {

// Removes every control, format, invisible-space and variation-selector
// character (U+0000–U+001F, U+007F–U+009F, U+00A0, U+00AD, U+034F, U+061C,
// U+1680, U+180E, U+2000–U+200F, U+2028–U+202F, U+205F–U+206F, U+FE00–U+FE0F,
// U+FEFF, U+3000) wherever it stands, then trims white space at both ends.
// An ordinary space inside the text stays.
QString normalizeEmailInput(const QString& text);

}  // namespace qiwu::email_input
