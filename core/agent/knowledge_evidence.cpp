/*
 * Keeps the run state's record of what the task has read from the corpus, and derives reading
 * budgets and offsets from it. record merges one tool result into the state: outline, topics still
 * unread, sections begun, sections finished and sources. It then returns a slimmer copy for the
 * model that lists everything still open in the task. topicOffset and topicBudget read that record
 * back to steer the next reading. recordBookLookup serves the user's own PDFs and only sets a flag
 * when the request points at the library.
 */
#include "agent/knowledge_evidence.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

#include "agent/agent_context.h"
#include "agent/agent_run_state.h"
#include "utils/js_pattern.h"
#include "utils/json_util.h"

namespace qiwu::knowledge_evidence {

using namespace Qt::Literals::StringLiterals;
using json_util::toQt;
using json_util::toStd;
using json_util::valueAt;
namespace key = run_state_key;

namespace {

// Used when the context policy holds no number; it yields an evidence budget of 16000 tokens.
constexpr double kDefaultCompressionTokens = 64000;

// An absent or non-string id becomes an empty string, which record takes as a sign to skip the
// entry.
std::string sectionIdOf(const OrderedJson& entry) {
    const OrderedJson& id = valueAt(entry, "sectionId");
    return id.is_string() ? id.get<std::string>() : std::string();
}

std::optional<qint64> offsetOf(const OrderedJson& entry) {
    const OrderedJson& offset = valueAt(entry, "offset");
    if (!offset.is_number()) return std::nullopt;
    return offset.get<qint64>();
}

// Turns whatever stands under the name, including the null that operator[] has just created, into
// an object. The returned reference lasts only until another key is added to the state.
OrderedJson& mapAt(OrderedJson& state, const char* name) {
    OrderedJson& value = state[name];
    if (!value.is_object()) value = OrderedJson::object();
    return value;
}

// Drops the ids and keeps the entries in the order in which they were first inserted.
OrderedJson valuesOf(const OrderedJson& map) {
    OrderedJson list = OrderedJson::array();
    for (const auto& [id, entry] : map.items()) list.push_back(entry);
    return list;
}

bool listed(const OrderedJson& list, const std::string& id) {
    return std::any_of(list.begin(), list.end(), [&](const OrderedJson& item) { return item == id; });
}

// The model reads page positions from the sources; inside the entries they
// only take room.
OrderedJson withoutPages(const OrderedJson& list) {
    if (!list.is_array()) return list;
    OrderedJson stripped = OrderedJson::array();
    // Each entry is a copy, so erasing from it leaves the caller's list intact.
    for (OrderedJson entry : list) {
        if (entry.is_object()) {
            entry.erase("startPage");
            entry.erase("endPage");
        }
        stripped.push_back(std::move(entry));
    }
    return stripped;
}

OrderedJson sourceText(const OrderedJson& source) {
    QStringList texts;
    for (const OrderedJson& page : valueAt(source, "pages")) {
        const OrderedJson& text = valueAt(page, "text");
        // A page without text still adds an empty string, so "a", no text, "b" becomes "a", a
        // blank line, "b".
        texts << (text.is_string() ? toQt(text.get<std::string>()) : QString());
    }
    OrderedJson plain = OrderedJson::object();
    plain["book"] = valueAt(source, "book");
    plain["chapter"] = valueAt(source, "chapter");
    plain["text"] = toStd(texts.join(u'\n'));
    return plain;
}

}  // namespace

qint64 evidenceTokens(const OrderedJson& state) {
    const OrderedJson& compression = valueAt(valueAt(state, key::kContextPolicy), "compressionTokens");
    const double tokens = compression.is_number() ? compression.get<double>() : kDefaultCompressionTokens;
    // A quarter of the compression threshold, held between 2000 and 20000: 64000 gives 16000, 4000
    // gives 2000 instead of 1000, and 100000 gives 20000 instead of 25000.
    return std::clamp<qint64>(qint64(std::trunc(tokens / 4)), 2000, 20000);
}

qint64 outlineTokens(const OrderedJson& state) {
    const OrderedJson& outline = valueAt(state, key::kKnowledgeOutline);
    return AgentContext::estimateTokens(outline.is_object() ? outline : OrderedJson::object());
}

// Limits where a reading may start, so that the model cannot jump over text it has not seen. A
// section begun may be read up to its recorded continuation, a finished one from anywhere, and an
// unknown one only from 0.
qint64 topicOffset(const OrderedJson& state, const QString& sectionId, qint64 requested) {
    const std::string id = toStd(sectionId);
    qint64 recorded = 0;
    const OrderedJson& pending = valueAt(valueAt(state, key::kKnowledgePending), id);
    if (pending.is_object()) {
        recorded = offsetOf(pending).value_or(0);
    } else if (const OrderedJson& completed = valueAt(state, key::kKnowledgeCompleted);
               completed.is_array() && listed(completed, id)) {
        recorded = requested;
    }
    // The smaller value still allows going back: with 3000 recorded, a request for 1000 stays 1000
    // while 5000 becomes 3000.
    return std::min(requested, recorded);
}

qint64 topicBudget(const OrderedJson& state) {
    const qint64 room = evidenceTokens(state) - outlineTokens(state);
    // Half of what the outline leaves, between 500 and 8000. An evidence budget of 16000 and an
    // outline of 1000 give 7500. An outline larger than the budget makes the room negative, and
    // the lower bound then still grants 500.
    return std::clamp<qint64>(qint64(std::floor(double(room) / 2)), 500, 8000);
}

OrderedJson record(OrderedJson& state, OrderedJson result) {
    // Set before the result is looked at, so a search without hits counts as an attempt too.
    state[key::kKnowledgeAttempted] = true;
    // Every key exists before any reference is taken: adding a key to an
    // ordered map moves the others.
    mapAt(state, key::kKnowledgeOutline);
    mapAt(state, key::kKnowledgeCandidates);
    mapAt(state, key::kKnowledgePending);
    if (!state[key::kKnowledgeCompleted].is_array()) state[key::kKnowledgeCompleted] = OrderedJson::array();
    if (!state[key::kSources].is_array()) state[key::kSources] = OrderedJson::array();
    OrderedJson& outline = state[key::kKnowledgeOutline];
    OrderedJson& candidates = state[key::kKnowledgeCandidates];
    OrderedJson& pending = state[key::kKnowledgePending];
    OrderedJson& completed = state[key::kKnowledgeCompleted];
    OrderedJson& sources = state[key::kSources];

    for (const OrderedJson& entry : valueAt(result, "ruleOutline")) {
        if (const std::string id = sectionIdOf(entry); !id.empty()) outline[id] = entry;
    }
    // The model gets the outline gathered over the whole task, not just the part this result
    // brought.
    if (!outline.empty()) result["ruleOutline"] = valuesOf(outline);

    for (const OrderedJson& entry : valueAt(result, "relatedTopics")) {
        const std::string id = sectionIdOf(entry);
        // A topic whose rules are already in the outline is not offered as further reading.
        if (!id.empty() && !outline.contains(id)) candidates[id] = entry;
    }

    // This reference points into the result and is used only in the loop below, before the result
    // gets new lists.
    const OrderedJson& continuations = valueAt(result, "continuations");
    for (const OrderedJson& section : valueAt(result, "sections")) {
        const std::string id = sectionIdOf(section);
        if (id.empty()) continue;
        // Once any part of a section has been read it is no longer a suggestion, whether or not
        // its text goes on.
        candidates.erase(id);
        const OrderedJson* goesOn = nullptr;
        for (const OrderedJson& continuation : continuations) {
            if (sectionIdOf(continuation) == id) {
                goesOn = &continuation;
                break;
            }
        }
        // No continuation means the section was read to its end: it leaves pending and is listed
        // as completed once.
        if (!goesOn) {
            pending.erase(id);
            if (!listed(completed, id)) completed.push_back(id);
            continue;
        }
        // Rereading part of a finished section may return a continuation again; that must not
        // reopen it.
        if (listed(completed, id)) continue;
        // Reading only moves forward.
        if (pending.contains(id) && offsetOf(pending[id]).value_or(0) >= offsetOf(*goesOn).value_or(0)) continue;
        pending[id] = *goesOn;
    }

    // From here the lists cover the whole task, so the model still sees sections left open by
    // earlier calls.
    result["continuations"] = valuesOf(pending);
    result["relatedTopics"] = valuesOf(candidates);
    // True only when no section is half read and no topic is left over in the task, not merely in
    // this result.
    result["complete"] = pending.empty() && candidates.empty();
    result["continuationsAreOptional"] = true;

    for (const OrderedJson& source : valueAt(result, "sources")) {
        // Sources count as equal only if id and pages both match, so another stretch of the same
        // source is kept as its own entry.
        const std::string pages = json_util::compactDump(valueAt(source, "pages"));
        const bool known = std::any_of(sources.begin(), sources.end(), [&](const OrderedJson& kept) {
            return valueAt(kept, "id") == valueAt(source, "id") &&
                   json_util::compactDump(valueAt(kept, "pages")) == pages;
        });
        if (!known) sources.push_back(source);
    }

    // The trimming works on a copy made after the state was updated, so the stored sources keep
    // their ids and pages while the model gets plain text.
    OrderedJson seen = result;
    for (const char* name : {"sections", "continuations", "relatedTopics", "ruleOutline"}) {
        if (seen.contains(name)) seen[name] = withoutPages(seen[name]);
    }
    if (const OrderedJson& given = valueAt(result, "sources"); given.is_array()) {
        OrderedJson plain = OrderedJson::array();
        for (const OrderedJson& source : given) plain.push_back(sourceText(source));
        seen["sources"] = std::move(plain);
    }
    return seen;
}

// Decides from the user's words whether this lookup was meant for the library, trying three signs
// in turn: library words, the book's title in 《》, and a wish to go on with the same book.
void recordBookLookup(OrderedJson& state, const QString& request, const OrderedJson& result) {
    static const JsPattern kLibraryWords(u"书库|本地.{0,8}(书|文档)|[Pp][Dd][Ff]|这本书|这份文档"_s);
    static const JsPattern kGoOn(u"继续.{0,8}(检索|搜索|查阅|查找|读)"_s);
    bool scoped = kLibraryWords.test(request);
    if (!scoped) {
        const OrderedJson& title = valueAt(result, "title");
        const QString named = title.is_string() ? toQt(title.get<std::string>()).trimmed() : QString();
        // The check for an empty title matters, as a book without one would otherwise match a bare
        // 《》 in the request.
        scoped = !named.isEmpty() && request.contains(u"《"_s + named + u"》"_s);
    }
    if (!scoped && kGoOn.test(request)) {
        const OrderedJson& earlier = valueAt(state, key::kAvailableArtifacts);
        if (earlier.is_array() && !earlier.empty()) {
            const OrderedJson& last = earlier.back();
            // "Continue reading" names no book, so it counts only if the latest earlier artifact
            // is book text from the same bookId.
            scoped = last.is_object() && valueAt(last, "kind") == "bookSources" &&
                     valueAt(last, "bookId") == valueAt(result, "bookId");
        }
    }
    // The flag is only ever set here; a later lookup without these signs does not clear it.
    if (scoped) state[key::kBookTextScoped] = true;
}

}  // namespace qiwu::knowledge_evidence
