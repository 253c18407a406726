/*
 * Reads a chat text in three steps: the command word, at least one white-space character, then the
 * whole remainder, which must equal one level name. Any step that fails gives nullopt, so the text
 * is left as an ordinary message.
 */
#include "service/ai_reasoning_command.h"

#include "utils/white_space.h"

namespace qiwu {
namespace {

// Letter case is ignored for ASCII only: a look-alike such as the long s or
// the Kelvin sign does not spell a command word.
bool equalsAsciiNoCase(QStringView text, QStringView word) {
    // Only `text` is folded to lower case, so `word` must already be lower case.
    if (text.size() != word.size()) return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t c = text[i].unicode();
        if (c >= u'A' && c <= u'Z') c = char16_t(c + (u'a' - u'A'));
        if (c != word[i].unicode()) return false;
    }
    return true;
}

}  // namespace

std::optional<AiReasoningEffort> parseAiReasoningCommand(QStringView text) {
    static constexpr QStringView kCommand = u"/reasoning";
    const QString trimmed = white_space::trimmed(text);
    const QStringView view(trimmed);
    // The text must be longer than the command, since the character after it is read next.
    // "/Reasoning  HIGH" moves `pos` from 10 to 12 and leaves "HIGH"; "/reasoninghigh" stops at
    // index 10.
    if (view.size() <= kCommand.size() || !equalsAsciiNoCase(view.first(kCommand.size()), kCommand)) return std::nullopt;
    qsizetype pos = kCommand.size();
    if (!white_space::isWhiteSpace(view[pos])) return std::nullopt;
    while (pos < view.size() && white_space::isWhiteSpace(view[pos])) ++pos;
    const QStringView word = view.sliced(pos);
    if (equalsAsciiNoCase(word, u"default")) return AiReasoningEffort::unspecified;
    for (const AiReasoningEffort level : {AiReasoningEffort::none, AiReasoningEffort::low, AiReasoningEffort::medium,
                                          AiReasoningEffort::high, AiReasoningEffort::max}) {
        if (equalsAsciiNoCase(word, aiReasoningEffortName(level))) return level;
    }
    return std::nullopt;
}

}  // namespace qiwu
