#include "utils/email_input.h"

namespace qiwu::email_input {
namespace {

bool isInvisible(char16_t c) {
    return c <= 0x001F || (c >= 0x007F && c <= 0x009F) || c == 0x00A0 || c == 0x00AD || c == 0x034F ||
           c == 0x061C || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || (c >= 0xFE00 && c <= 0xFE0F) ||
           c == 0xFEFF || c == 0x3000;
}

}  // namespace

QString normalizeEmailInput(const QString& text) {
    QString out;
    out.reserve(text.size());
    // Every listed character is in the Basic Multilingual Plane, so code
    // units can be tested one by one; surrogate halves pass through intact.
    for (QChar ch : text) {
        if (!isInvisible(ch.unicode())) out.append(ch);
    }
    return out.trimmed();
}

}  // namespace qiwu::email_input
