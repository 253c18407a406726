/*
 * Builds an in-memory glossary from two JSON texts, finds its terms in chart text and turns terms
 * into titled explanation lines. A load reads both texts through the current reader, lays the
 * supplement over the main text in mergeAssets, and has fromJson cut the result into one section
 * per row of the category table. That table also decides which domain may see a category, both
 * when matching and when looking up. The usual path for a chart text is match, then resolve, which
 * calls lookup for each term. The loading state has no lock except for the published instance, so
 * load, reset and setAssetReader belong on one thread.
 */
#include "service/chart_glossary.h"

#include <QCoreApplication>
#include <QFile>
#include <QPromise>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <mutex>

#include "service/chart_glossary_internal.h"
#include "service/diagnostics/diagnostic_log.h"
#include "utils/json_util.h"

namespace qiwu {

using namespace Qt::Literals::StringLiterals;

namespace chart_glossary {

const QList<Category>& categories() {
    // The two flags stand in the order liuyao, bazi. Row order is also the order in which
    // mergeAssets and fromJson check sections, so it decides which faulty section is named in the
    // error.
    static const QList<Category> table{
        {kLiuqin, u"SY_LIUQIN"_s, true, false},
        {kDizhi, u"SY_DIZHI"_s, true, true},
        {kLiushen, u"SY_LIUSHEN"_s, true, false},
        {kXingsha, u"SY_XINGSHA"_s, true, false},
        {kXingshaBu, u"SY_XINGSHA_补"_s, true, false},
        {kXingshaSongjian, u"SY_XINGSHA_松涧"_s, false, true},
        {kNayin, u"SY_NAYIN"_s, true, true},
        {kYaowei, u"SY_YAOWEI"_s, true, false},
        {kTiangan, u"SY_TIANGAN"_s, false, true},
        {kShishen, u"SY_SHISHEN"_s, false, true},
        {kBaziName, u"SY_BZ_NAME"_s, false, true},
        {kChangsheng, u"SY_CHANGSHENG"_s, false, true},
        {kWuxing, u"SY_WUXING"_s, true, true},
        {kGuaci, u"SY_GUACI"_s, true, false},
    };
    return table;
}

bool admits(ChartDomain domain, const QString& category) {
    for (const Category& c : categories()) {
        if (c.name == category) return domain == ChartDomain::bazi ? c.bazi : c.liuyao;
    }
    return false;
}

// Order matters only between equally long terms, since match ranks by length first. A category
// added here must also carry the bazi flag in the table, or match skips it without a word.
QStringList baziCategories() { return {kNayin, kChangsheng, kBaziName, kShishen, kTiangan, kDizhi, kWuxing}; }

// 星煞, 星煞补 and 纳音 are admitted for liuyao but not listed, so their terms can be looked up there yet
// are not picked out of a text matched with this list.
QStringList liuyaoCategories() { return {kLiuqin, kDizhi, kLiushen, kYaowei, kGuaci, kWuxing}; }

}  // namespace chart_glossary

namespace {

using chart_glossary::Category;
using json_util::toQt;

// Other written forms under which an entry is found: variant names of the
// same thing in other books, and 上爻 for the top line the chart calls 六爻.
QStringList aliasesOf(const QString& category, const QString& term) {
    struct Alias {
        QString category;
        QString term;
        QStringList aliases;
    };
    // The term must be spelled exactly as the asset's key, or the row has no effect. Aliases never
    // enter byTerm: match offers them as further words to find, and lookup scans for them after
    // the exact term failed.
    static const QList<Alias> table{
        {chart_glossary::kLiushen, u"螣蛇"_s, {u"腾蛇"_s}},
        {chart_glossary::kNayin, u"城墙土"_s, {u"城头土"_s}},
        {chart_glossary::kNayin, u"桑柘木"_s, {u"桑松木"_s}},
        {chart_glossary::kNayin, u"佛灯火"_s, {u"覆灯火"_s}},
        {chart_glossary::kNayin, u"沙中土"_s, {u"砂中土"_s}},
        {chart_glossary::kNayin, u"沙中金"_s, {u"砂中金"_s}},
        {chart_glossary::kYaowei, u"六爻"_s, {u"上爻"_s}},
        {chart_glossary::kShishen, u"枭神"_s, {u"偏印"_s}},
        {chart_glossary::kXingshaSongjian, u"食禄"_s, {u"禄神"_s}},
        {chart_glossary::kXingshaSongjian, u"孤寡"_s, {u"孤辰寡宿"_s}},
    };
    for (const Alias& a : table) {
        if (a.category == category && a.term == term) return a.aliases;
    }
    return {};
}

// --- loading state (application thread only, except the instance) ---

std::mutex g_instanceMutex;  // guards g_instance
// Readers get their own shared pointer, so a glossary already handed out outlives reset().
std::shared_ptr<const ChartGlossary> g_instance;

// Empty before the first load, after reset() and after a failed load. It stays set after a
// success, which is why later calls to load() get the finished future instead of reading again.
std::optional<QFuture<std::shared_ptr<const ChartGlossary>>> g_loading;
quint64 g_loadEpoch = 0;  // raised by reset(), so a load in flight is dropped
chart_glossary_internal::AssetReader g_reader;

QByteArray readResource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw ChartGlossaryError(u"Glossary asset cannot be read: "_s + path);
    }
    return file.readAll();
}

OrderedJson parseObject(const QByteArray& text, const char* which) {
    // A syntax error comes back as a discarded value, not as a parser exception, so both failures
    // below leave as ChartGlossaryError with the asset named.
    OrderedJson doc = json_util::parseOrDiscard(text);
    if (doc.is_discarded()) throw ChartGlossaryError(u"Glossary asset is not JSON: "_s + QLatin1String(which));
    if (!doc.is_object()) {
        throw ChartGlossaryError(u"Glossary asset is not a JSON object: "_s + QLatin1String(which));
    }
    return doc;
}

// Both lengths count from the start of the whole explanation, including a leading 十二. For "正官（阳）：
// 文" and the name 正官, titleLength is 5 (name and note) and length is 7 (colon and one blank more).
struct Heading {
    qsizetype titleLength;  // the heading without its colon
    qsizetype length;       // the heading with its colon and the blanks after it
};

// Full-width and ASCII signs count alike and may be mixed, so a note opened with "（" may be closed
// with ")".
bool isOpen(QChar c) { return c == u'（' || c == u'('; }
bool isClose(QChar c) { return c == u'）' || c == u')'; }
bool isColon(QChar c) { return c == u'：' || c == u':'; }

// The heading `text` begins with for `name`, starting at `from`: the name,
// optionally a note in parentheses (no closing parenthesis inside), then a
// colon and any blanks.
std::optional<Heading> headingAt(QStringView text, qsizetype from, QStringView name) {
    // Slicing needs `from` to lie within the text; the callers pass 0, or 2 once 十二 has been found
    // at the start.
    if (!text.sliced(from).startsWith(name)) return std::nullopt;
    qsizetype pos = from + name.size();
    qsizetype title = pos;
    if (pos < text.size() && isOpen(text[pos])) {
        qsizetype close = pos + 1;
        while (close < text.size() && !isClose(text[close])) ++close;
        // The note belongs to the title only if a colon follows its closing parenthesis at once.
        // Otherwise `title` still points at the opening parenthesis and the colon test below turns
        // the heading down.
        if (close < text.size() && close + 1 < text.size() && isColon(text[close + 1])) title = close + 1;
    }
    if (title >= text.size() || !isColon(text[title])) return std::nullopt;
    pos = title + 1;
    while (pos < text.size() && text[pos].isSpace()) ++pos;
    return Heading{title, pos};
}

// The heading an explanation may begin with for `name`: optionally 十二, the
// name, optionally a note in parentheses, then a colon and blanks.
std::optional<Heading> heading(QStringView text, QStringView name) {
    if (text.startsWith(u"十二")) {
        // The title keeps the prefix: "十二长生：…" with the name 长生 gives titleLength 4. If this form
        // fails, the name is still tried from the very start, which covers a name that itself
        // begins with 十二.
        if (auto h = headingAt(text, 2, name)) return h;
    }
    return headingAt(text, 0, name);
}

// One written form to search for, a term or an alias. categoryPosition is the category's index in
// the caller's list and settles ties of length.
struct Candidate {
    QString text;
    QString category;
    qsizetype categoryPosition;
};

}  // namespace

// --- building ---

ChartGlossary ChartGlossary::fromJson(const OrderedJson& merged) {
    ChartGlossary glossary;
    for (const Category& category : chart_glossary::categories()) {
        Section section;
        const OrderedJson& values = json_util::valueAt(merged, category.section);
        // Null passes as an empty section. The section is inserted below even then, so sectionOf
        // returns null only for names outside the table.
        if (!values.is_null() && !values.is_object()) {
            throw ChartGlossaryError(u"Glossary section is not an object: "_s + category.section);
        }
        if (values.is_object()) {
            for (const auto& [key, value] : values.items()) {
                Entry entry;
                entry.term = toQt(key);
                // A plain text takes its key as label. A list gives its first text as label and
                // joins the rest: ["甲", "乙", "丙"] becomes label 甲 and text 乙, newline, 丙. A list
                // of one text leaves the explanation empty, and lookup then answers none.
                if (value.is_string()) {
                    entry.label = entry.term;
                    entry.text = toQt(value.get<std::string>());
                } else if (value.is_array() && !value.empty() &&
                           std::all_of(value.begin(), value.end(), [](const auto& v) { return v.is_string(); })) {
                    entry.label = toQt(value.front().get<std::string>());
                    QStringList lines;
                    for (auto it = std::next(value.begin()); it != value.end(); ++it) {
                        lines.append(toQt(it->template get<std::string>()));
                    }
                    entry.text = lines.join(u'\n');
                } else {
                    throw ChartGlossaryError(u"Glossary entry is neither a text nor a list of texts: "_s +
                                             category.section + u"/"_s + entry.term);
                }
                entry.aliases = aliasesOf(category.name, entry.term);
                // A term met again overwrites the earlier entry in its place, so the section order
                // and the indices in byTerm stay right.
                if (const auto it = section.byTerm.constFind(entry.term); it != section.byTerm.constEnd()) {
                    section.entries[*it] = std::move(entry);
                } else {
                    // The size is read before the append, so it is the index the new entry is
                    // about to get.
                    section.byTerm.insert(entry.term, section.entries.size());
                    section.entries.append(std::move(entry));
                }
            }
        }
        glossary.m_sections.insert(category.name, std::move(section));
    }
    return glossary;
}

const QList<ChartGlossary::Entry>& ChartGlossary::section(const QString& category) const {
    // Static, so that the reference returned for an unknown category stays valid after the call.
    static const QList<Entry> kNone;
    const Section* s = sectionOf(category);
    return s ? s->entries : kNone;
}

const ChartGlossary::Section* ChartGlossary::sectionOf(const QString& category) const {
    const auto it = m_sections.constFind(category);
    return it == m_sections.constEnd() ? nullptr : &*it;
}

const ChartGlossary::Entry* ChartGlossary::entryFor(const QString& category, const QString& term) const {
    const Section* s = sectionOf(category);
    if (!s) return nullptr;
    // Finds exact terms only; aliases are left to lookup, so that an entry's own term comes before
    // another entry's alias.
    const auto it = s->byTerm.constFind(term);
    return it == s->byTerm.constEnd() ? nullptr : &s->entries[*it];
}

// --- matching and looking up ---

QList<GlossaryTerm> ChartGlossary::match(const QString& text, const QStringList& categories,
                                         ChartDomain domain) const {
    std::vector<Candidate> candidates;
    for (qsizetype i = 0; i < categories.size(); ++i) {
        const QString& category = categories[i];
        // A category listed twice keeps its first place.
        if (categories.indexOf(category) != i || !chart_glossary::admits(domain, category)) continue;
        for (const Entry& entry : section(category)) {
            // An empty term would match everywhere without moving the scan on.
            if (!entry.term.isEmpty()) candidates.push_back({entry.term, category, i});
            for (const QString& alias : entry.aliases) {
                if (!alias.isEmpty()) candidates.push_back({alias, category, i});
            }
        }
    }
    // With the longest forms first, the first hit in the scan below is the longest one at that
    // position. The sort is stable, so forms equal in length and category keep their section
    // order, an entry's term before its aliases.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.text.size() != b.text.size()) return a.text.size() > b.text.size();
        return a.categoryPosition < b.categoryPosition;
    });

    QList<GlossaryTerm> found;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const QStringView rest = QStringView(text).sliced(pos);
        const auto hit = std::find_if(candidates.begin(), candidates.end(),
                                      [&rest](const Candidate& c) { return rest.startsWith(c.text); });
        if (hit == candidates.end()) {
            ++pos;
            continue;
        }
        // The term recorded is the form found in the text, which may be an alias; lookup leads it
        // back to its entry.
        found.append(GlossaryTerm{hit->category, hit->text, std::nullopt, QString()});
        // Skipping the whole hit keeps terms from overlapping: once 沙中金 is found, the scan goes on
        // three characters later and 金 inside it is not reported. It moves forward each time
        // because empty forms were left out above.
        pos += hit->text.size();
    }
    return found;
}

std::optional<GlossaryLine> ChartGlossary::lookup(const GlossaryTerm& term, ChartDomain domain) const {
    if (!chart_glossary::admits(domain, term.category)) return std::nullopt;
    const Section* own = sectionOf(term.category);
    if (!own) return std::nullopt;

    const Entry* entry = entryFor(term.category, term.term);
    // The supplementary stars are asked only when 星煞 has no entry under the exact term, so an
    // entry of 星煞 itself wins.
    if (!entry && term.category == chart_glossary::kXingsha) entry = entryFor(chart_glossary::kXingshaBu, term.term);
    if (!entry) {
        for (const Entry& e : own->entries) {
            if (e.aliases.contains(term.term)) {
                entry = &e;
                break;
            }
        }
    }
    if (!entry) return std::nullopt;

    QString text = entry->text;
    // Turns a backslash followed by the letter n, as literally written in an asset, into a real
    // line break. This comes before trimming so that such breaks at either end go too.
    text.replace(u"\\n"_s, u"\n"_s);
    text = text.trimmed();
    QString title = entry->label;

    // The word asked for is tried first, then the entry's label. An alias needs the second: for
    // 腾蛇, a text beginning "螣蛇：" is recognised only by the label 螣蛇.
    QStringList names{term.term};
    if (entry->label != term.term) names.append(entry->label);
    for (const QString& name : std::as_const(names)) {
        if (const std::optional<Heading> h = heading(text, name)) {
            // The title must be taken before the text is cut, because both lengths refer to the
            // uncut text.
            title = text.left(h->titleLength);
            text = text.mid(h->length);
            break;
        }
    }
    if (text.isEmpty()) return std::nullopt;
    // A label given by the caller replaces even a title read from the heading, yet the heading has
    // still been removed from the text. The suffix follows whichever title is used.
    return GlossaryLine{term.label.value_or(title) + term.suffix, text};
}

QList<GlossaryLine> ChartGlossary::resolve(const QList<GlossaryTerm>& terms, ChartDomain domain) const {
    QList<GlossaryLine> lines;
    // Runs parallel to `lines`, one flag for each line, so the two must be appended to together.
    QList<bool> isTenGod;
    // Keys of every line met so far, merged ones included, so a term given
    // twice never adds its title to a merged ten-god line a second time.
    QSet<QString> seen;
    for (const GlossaryTerm& term : terms) {
        const std::optional<GlossaryLine> line = lookup(term, domain);
        if (!line) continue;
        const QString key = line->title + u':' + line->text;
        if (seen.contains(key)) continue;
        seen.insert(key);
        const bool tenGod = term.category == chart_glossary::kShishen;
        if (tenGod) {
            qsizetype earlier = -1;
            for (qsizetype i = 0; i < lines.size(); ++i) {
                // Only ten-god lines merge with each other; a line of another category with the
                // same text stays on its own. If 正官 and 七杀 shared one text, the result would be a
                // single line titled 正官、七杀.
                if (isTenGod[i] && lines[i].text == line->text) {
                    earlier = i;
                    break;
                }
            }
            if (earlier >= 0) {
                lines[earlier].title += u"、"_s + line->title;
                // The joined line is recorded as well, so a later term whose own line already
                // reads like it is not added again.
                seen.insert(lines[earlier].title + u':' + lines[earlier].text);
                continue;
            }
        }
        lines.append(*line);
        isTenGod.append(tenGod);
    }
    return lines;
}

// --- the one load ---

std::shared_ptr<const ChartGlossary> ChartGlossary::instance() {
    std::lock_guard lock(g_instanceMutex);
    return g_instance;
}

QFuture<std::shared_ptr<const ChartGlossary>> ChartGlossary::load() {
    if (g_loading) return *g_loading;
    auto promise = std::make_shared<QPromise<std::shared_ptr<const ChartGlossary>>>();
    promise->start();
    QFuture<std::shared_ptr<const ChartGlossary>> future = promise->future();
    // Set before the timer fires, so calls made in the meantime share this load.
    g_loading = future;
    const quint64 epoch = g_loadEpoch;
    // The assets are read on the next turn of the event loop, so a caller
    // always sees a future that is still running and waits the same way
    // whether the load then succeeds or fails.
    QTimer::singleShot(0, QCoreApplication::instance(), [promise, epoch] {
        // False when reset() raised the epoch after this load was asked for, say from 0 to 1. The
        // outdated load still answers those holding its future, but it neither publishes its
        // glossary nor clears the g_loading of a newer load.
        const bool current = epoch == g_loadEpoch;
        try {
            // The reader is chosen when the reading starts, not in load(), so one set between the
            // two is still used.
            const chart_glossary_internal::AssetReader& read = g_reader ? g_reader : readResource;
            const QByteArray mainText = read(chart_glossary_internal::kMainAsset);
            const QByteArray supplementText = read(chart_glossary_internal::kSupplementAsset);
            auto glossary = std::make_shared<const ChartGlossary>(
                fromJson(chart_glossary_internal::mergeAssets(mainText, supplementText)));
            // Published before the result is added, so code continuing from the future finds
            // instance() filled. The lock is released by then, so that code may call instance()
            // freely.
            if (current) {
                std::lock_guard lock(g_instanceMutex);
                g_instance = glossary;
            }
            promise->addResult(std::move(glossary));
        } catch (...) {
            // Cleared before the exception is handed over, so a continuation that calls load()
            // again starts a new load instead of getting the failed future.
            if (current) g_loading.reset();
            DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

namespace chart_glossary_internal {

// Affects only readings still to come; a glossary already loaded stays in place until reset().
void setAssetReader(AssetReader reader) { g_reader = std::move(reader); }

void reset() {
    ++g_loadEpoch;
    g_loading.reset();
    std::lock_guard lock(g_instanceMutex);
    g_instance.reset();
}

OrderedJson mergeAssets(const QByteArray& mainText, const QByteArray& supplementText) {
    OrderedJson main = parseObject(mainText, "main");
    const OrderedJson supplement = parseObject(supplementText, "supplement");
    for (const Category& category : chart_glossary::categories()) {
        const std::string name = json_util::toStd(category.section);
        const auto extra = supplement.find(name);
        // Supplement sections that no table row names are never looked at, so they neither merge
        // nor raise an error.
        if (extra == supplement.end()) continue;
        const auto target = main.find(name);
        if (target == main.end()) {
            throw ChartGlossaryError(u"Glossary supplement section missing from the main asset: "_s +
                                     category.section);
        }
        if (!extra->is_object() || !target->is_object()) {
            throw ChartGlossaryError(u"Glossary section is not an object: "_s + category.section);
        }
        // A value is replaced whole, so a list in the supplement does not join the main file's
        // list. A replaced term keeps its place in the section, and a new one goes to the end.
        for (const auto& [term, value] : extra->items()) (*target)[term] = value;
    }
    return main;
}

}  // namespace chart_glossary_internal
}  // namespace qiwu
