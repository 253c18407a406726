/*
 * Stores a scope's memories as one JSON text in a settings row, with a second row for the highest
 * revision issued. Saving and deleting supply just an edit: a shared change routine loads the
 * snapshot, compares revisions, applies the edit and writes both rows in one write transaction.
 * Reading enters a write transaction only when the stored text does not decode, to move it aside.
 * Both paths call the guard around their database work. Ranking memories for a request works on a
 * loaded snapshot and touches no database.
 */
#include "service/ai_memory_store.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <array>
#include <utility>

#include "model/setting.h"
#include "service/ai_request_exception.h"
#include "utils/json_util.h"
#include "utils/white_space.h"
#include "service/chart_json.h"
#include "service/diagnostics/diagnostic_log.h"
#include "utils/time_text.h"

namespace qiwu {

using namespace Qt::Literals::StringLiterals;
using json_util::optionalTextAt;
using json_util::toQt;
using json_util::toStd;

namespace {

// A new kind needs an entry here and a larger array size. Without one its name comes out empty,
// AiMemory::fromJson() refuses the memory, and the whole snapshot holding it then counts as
// damaged.
constexpr std::array<std::pair<AiMemoryKind, const char*>, 3> kKindNames{{
    {AiMemoryKind::fact, "fact"},
    {AiMemoryKind::preference, "preference"},
    {AiMemoryKind::agreement, "agreement"},
}};

// Both lengths are compared with QString::size(), which counts UTF-16 code units, so a character
// outside the basic plane uses two of the 40.
constexpr qsizetype kMaxTopic = 40;
constexpr qsizetype kMaxContent = 500;
constexpr int kExcerptMemories = 16;
// Measured on the compact JSON of the memories, so field names and punctuation use up part of it.
constexpr qsizetype kExcerptCharacters = 6000;

// The words of a text for ranking: runs of a–z and 0–9, and every pair of
// neighbouring characters inside a run of CJK ideographs.
QSet<QString> tokensOf(const QString& text) {
    // Lower case makes "Tea" in a memory match "tea" in a request, and lets isWord test a–z alone.
    const QString lower = text.toLower();
    QSet<QString> tokens;
    qsizetype i = 0;
    const qsizetype n = lower.size();
    auto isWord = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'); };
    auto isHan = [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; };
    while (i < n) {
        const QChar c = lower.at(i);
        qsizetype j = i;
        if (isWord(c)) {
            while (j < n && isWord(lower.at(j))) ++j;
            tokens.insert(lower.mid(i, j - i));
        } else if (isHan(c)) {
            while (j < n && isHan(lower.at(j))) ++j;
            // 喜欢喝茶 gives 喜欢, 欢喝 and 喝茶, so a match needs no word segmentation. A single ideograph
            // between other characters gives no token.
            for (qsizetype k = i; k + 1 < j; ++k) tokens.insert(lower.mid(k, 2));
        } else {
            // Any other character ends a run and gives no token; stepping over it keeps the loop
            // moving.
            j = i + 1;
        }
        i = j;
    }
    return tokens;
}

// Erases from the full form, so a field added to AiMemory::toJson() also reaches the excerpt and
// counts towards its size.
OrderedJson withoutTime(const AiMemory& memory) {
    OrderedJson json = memory.toJson();
    json.erase("updatedAt");
    return json;
}

struct StoredSnapshot {
    AiMemorySnapshot snapshot;
    bool setAside = false;  // the stored row was damaged and has been moved
};

}  // namespace

QString aiMemoryKindName(AiMemoryKind kind) {
    for (const auto& [value, name] : kKindNames) {
        if (value == kind) return QString::fromLatin1(name);
    }
    return {};
}

std::optional<AiMemoryKind> aiMemoryKindByName(QStringView name) {
    for (const auto& [value, text] : kKindNames) {
        if (name == QLatin1StringView(text)) return value;
    }
    return std::nullopt;
}

OrderedJson AiMemory::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["id"] = toStd(id);
    json["topic"] = toStd(topic);
    json["content"] = toStd(content);
    json["kind"] = toStd(aiMemoryKindName(kind));
    json["updatedAt"] = toStd(time_text::utcText(updatedAt));
    return json;
}

std::optional<AiMemory> AiMemory::fromJson(const OrderedJson& json) {
    const auto id = optionalTextAt(json, "id");
    const auto topic = optionalTextAt(json, "topic");
    const auto content = optionalTextAt(json, "content");
    const auto kindName = optionalTextAt(json, "kind");
    const auto updatedAt = optionalTextAt(json, "updatedAt");
    if (!id || !topic || !content || !kindName || !updatedAt) return std::nullopt;
    const auto kind = aiMemoryKindByName(*kindName);
    const auto time = chart_json::parseTime(*updatedAt);
    if (!kind || !time) return std::nullopt;
    // Brought to UTC as save() does, so updatedAt has the same time spec whether the memory was
    // loaded or just saved.
    return AiMemory{*id, *topic, *content, *kind, time->toUTC()};
}

OrderedJson AiMemorySnapshot::toJson() const {
    OrderedJson list = OrderedJson::array();
    for (const AiMemory& memory : memories) list.push_back(memory.toJson());
    OrderedJson json = OrderedJson::object();
    json["revision"] = revision;
    json["memories"] = std::move(list);
    return json;
}

std::optional<AiMemorySnapshot> AiMemorySnapshot::fromJson(const OrderedJson& json) {
    const OrderedJson& revision = json_util::valueAt(json, "revision");
    const OrderedJson& list = json_util::valueAt(json, "memories");
    // A count past 2^63 reads as negative and is refused with the rest.
    if (!revision.is_number_integer() || revision.get<qint64>() < 0 || !list.is_array()) return std::nullopt;
    AiMemorySnapshot snapshot;
    snapshot.revision = revision.get<qint64>();
    for (const OrderedJson& item : list) {
        std::optional<AiMemory> memory = AiMemory::fromJson(item);
        // One invalid memory refuses the whole snapshot. Skipping it instead would lose it for
        // good at the next write, whereas a refused text is kept aside unchanged.
        if (!memory) return std::nullopt;
        snapshot.memories.append(std::move(*memory));
    }
    return snapshot;
}

OrderedJson AiMemorySnapshot::context(const QString& request) const {
    const QSet<QString> requestTokens = tokensOf(request);
    // Points into `memories`, which must not change while the ranking is in use.
    struct Ranked {
        const AiMemory* memory;
        int score;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(std::size_t(memories.size()));
    for (const AiMemory& memory : memories) {
        int shared = 0;
        for (const QString& token : tokensOf(memory.topic + u' ' + memory.content)) {
            if (requestTokens.contains(token)) ++shared;
        }
        // One shared token outweighs the kind: a fact sharing two scores 20, a preference sharing
        // one 15, a preference sharing none 5, a fact sharing none 0. Tokens come from a set, so a
        // word repeated in a memory counts once.
        ranked.push_back({&memory, 10 * shared + (memory.kind == AiMemoryKind::fact ? 0 : 5)});
    }
    // Stable, so memories equal in score and time keep their order in the list.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.memory->updatedAt > b.memory->updatedAt;
    });

    OrderedJson taken = OrderedJson::array();
    qsizetype characters = 0;
    for (const Ranked& entry : ranked) {
        if (taken.size() >= std::size_t(kExcerptMemories)) break;
        OrderedJson json = withoutTime(*entry.memory);
        characters += toQt(json_util::compactDump(json)).size();
        // Stops at the first memory that does not fit, without trying shorter ones further down:
        // with 5900 characters used, an entry of 150 ends the excerpt even if the next has 50.
        // What is left out is thus always ranked below what was taken.
        if (characters > kExcerptCharacters) break;
        taken.push_back(std::move(json));
    }
    OrderedJson result = OrderedJson::object();
    result["revision"] = revision;
    result["total"] = memories.size();
    // Worked out before `taken` is moved from, as its size is no longer meaningful afterwards.
    const qsizetype omitted = memories.size() - qsizetype(taken.size());
    result["memories"] = std::move(taken);
    result["omitted"] = omitted;
    return result;
}

AiMemoryStore::AiMemoryStore(std::shared_ptr<ObjectDatabase> db, QString scope, Guard guard, Clock clock)
    : m_db(std::move(db)), m_scope(std::move(scope)), m_guard(std::move(guard)), m_clock(std::move(clock)) {
    // Empty functions are replaced here so that the methods can call both without a check; calling
    // an empty std::function throws.
    if (!m_guard) m_guard = [] {};
    if (!m_clock) m_clock = [] { return QDateTime::currentDateTimeUtc(); };
}

QString AiMemoryStore::rowKey(const QString& scope) { return u"profile:"_s + scope; }

// The closing colon keeps a search for scope 1 from also finding the keys of scope 12. The part
// before the scope differs from that of the other two keys, so the search does not return the live
// row or the issued row.
QString AiMemoryStore::damagedKeyPrefix(const QString& scope) { return u"profile.damaged:"_s + scope + u':'; }

QString AiMemoryStore::issuedKey(const QString& scope) { return u"profile.issued:"_s + scope; }

namespace {

// Requires: `row` holds a setting, as it is dereferenced unchecked. A row without text counts as
// damaged, just like text that AiMemorySnapshot::fromJson() refuses.
std::optional<AiMemorySnapshot> decode(const std::optional<Setting>& row) {
    if (!row->stringValue) return std::nullopt;
    return AiMemorySnapshot::fromJson(json_util::parseOrDiscard(toStd(*row->stringValue)));
}

// The highest revision or numeric id that a damaged text still shows. A
// snapshot is written with "revision" first, so even a cut-off text keeps it.
qint64 revisionSeenInDamagedText(const std::optional<QString>& text) {
    if (!text) return 0;
    // The optional quote covers ids, which are stored as texts, while the revision is a number.
    // Eighteen digits always fit a qint64. From {"revision":12,"memories":[{"id":"9" the result is
    // 12.
    static const QRegularExpression kNumbers(uR"re("(?:revision|id)"\s*:\s*"?(\d{1,18}))re"_s);
    qint64 highest = 0;
    for (QRegularExpressionMatchIterator it = kNumbers.globalMatch(*text); it.hasNext();) {
        highest = std::max(highest, it.next().captured(1).toLongLong());
    }
    return highest;
}

// The highest revision ever issued in a scope. Every change records it in a
// row of its own, so it survives the snapshot row being damaged; before that
// row exists, texts set aside earlier still tell what was handed out.
qint64 issuedMemoryRevision(ObjectDatabase& db, const QString& scope) {
    SettingCollection rows = settings(db);
    const std::optional<Setting> issued = rows.getByKey(AiMemoryStore::issuedKey(scope));
    // A recorded value ends the search, so the set-aside texts are not scanned; a negative one is
    // read as 0.
    if (issued && issued->intValue) return std::max<qint64>(*issued->intValue, 0);
    qint64 highest = 0;
    for (const StoredRow<Setting>& aside :
         rows.where(SettingQueryFilter::keyStartsWith(AiMemoryStore::damagedKeyPrefix(scope))).findRows()) {
        if (aside.record) highest = std::max(highest, revisionSeenInDamagedText(aside.record->stringValue));
    }
    return highest;
}

// The snapshot as stored, its revision lifted to the highest ever issued so a
// new memory never takes an id that was handed out before. None when the
// stored row is damaged.
std::optional<AiMemorySnapshot> storedMemorySnapshot(ObjectDatabase& db, const QString& scope) {
    const std::optional<Setting> row = settings(db).getByKey(AiMemoryStore::rowKey(scope));
    AiMemorySnapshot snapshot;
    // A missing row is not damage: the snapshot stays empty and gets its revision below.
    if (row) {
        std::optional<AiMemorySnapshot> decoded = decode(row);
        if (!decoded) return std::nullopt;
        snapshot = std::move(*decoded);
    }
    // This holds for an empty scope too: with no snapshot row and 7 issued, the snapshot reads as
    // revision 7 and the next memory gets id 8.
    snapshot.revision = std::max(snapshot.revision, issuedMemoryRevision(db, scope));
    return snapshot;
}

// Requires: a write transaction, so that the snapshot and the issued revision change together. If
// the issued row fell behind, a later loss of the snapshot could hand out an id again.
void writeMemorySnapshot(ObjectDatabase& db, const QString& scope, const AiMemorySnapshot& snapshot) {
    SettingCollection rows = settings(db);
    rows.put(Setting{.key = AiMemoryStore::rowKey(scope),
                     .stringValue = toQt(json_util::compactDump(snapshot.toJson()))});
    rows.put(Setting{.key = AiMemoryStore::issuedKey(scope), .intValue = snapshot.revision});
}

// Inside a write transaction: the stored snapshot of the scope. A damaged row
// is moved under an aside key (its text unchanged) and replaced by an empty
// snapshot one revision above everything issued before: setting it aside is a
// change like any other, so a writer holding an older revision is refused.
StoredSnapshot loadForWrite(ObjectDatabase& db, const QString& scope) {
    if (std::optional<AiMemorySnapshot> snapshot = storedMemorySnapshot(db, scope))
        return {std::move(*snapshot), false};
    SettingCollection rows = settings(db);
    // Present for certain: storedMemorySnapshot() returns none only for a row that exists but does
    // not decode, and this runs in the same transaction.
    const std::optional<Setting> row = rows.getByKey(AiMemoryStore::rowKey(scope));
    // The damaged text is searched as well, since it may show more than the issued row: 7 issued
    // and 9 in the text make the fresh snapshot revision 10.
    const qint64 highest = std::max(issuedMemoryRevision(db, scope), revisionSeenInDamagedText(row->stringValue));
    // Microseconds make every set-aside key of a scope distinct, so a row
    // damaged again later does not overwrite an earlier one.
    rows.put(Setting{.key = AiMemoryStore::damagedKeyPrefix(scope) + QString::number(time_text::nowMicros()),
                     .stringValue = row->stringValue});
    AiMemorySnapshot fresh;
    fresh.revision = highest + 1;
    fresh.setAside = true;
    writeMemorySnapshot(db, scope, fresh);
    return {std::move(fresh), true};
}

void reportSetAside() {
    // The event names what happened, never the text that was damaged.
    DiagnosticLog::instance()->event(DiagnosticEvent::memorySetAside);
}

}  // namespace

AiMemorySnapshot AiMemoryStore::read() const {
    m_guard();
    std::optional<AiMemorySnapshot> snapshot = storedMemorySnapshot(*m_db, m_scope);
    if (!snapshot) {
        // Loads again inside the transaction, because another writer may have replaced the damaged
        // row since the first look. In that case its snapshot is returned and nothing is reported.
        const StoredSnapshot stored = m_db->writeTxn([&] {
            m_guard();
            return loadForWrite(*m_db, m_scope);
        });
        snapshot = stored.snapshot;
        // Reported after the transaction has returned, so a move that was not committed leaves no
        // event.
        if (stored.setAside) reportSetAside();
    }
    // The account may have changed during the database work; a guard that throws here keeps the
    // snapshot from the caller.
    m_guard();
    return *snapshot;
}

// `fn` gets the stored memories and their revision, before the increase, and returns the full new
// list. An exception from it or from the guard leaves the transaction before it commits.
AiMemorySnapshot AiMemoryStore::change(qint64 expectedRevision,
                                       const std::function<QList<AiMemory>(QList<AiMemory>, qint64)>& fn) {
    m_guard();
    bool setAside = false;
    AiMemorySnapshot next = m_db->writeTxn([&] {
        StoredSnapshot stored = loadForWrite(*m_db, m_scope);
        // Two callers that both read revision 5 show the rule: the first commits 6, and the
        // second, still expecting 5, is refused before its edit runs.
        if (stored.snapshot.revision != expectedRevision) {
            throw AiRequestException(u"记忆已变更，请重新查看后再操作。"_s);
        }
        AiMemorySnapshot changed;
        changed.revision = stored.snapshot.revision + 1;
        changed.memories = fn(stored.snapshot.memories, stored.snapshot.revision);
        m_guard();
        writeMemorySnapshot(*m_db, m_scope, changed);
        // Still inside the transaction, so a guard that fails now also takes back the rows just
        // written.
        m_guard();
        setAside = stored.setAside;
        return changed;
    });
    if (setAside) reportSetAside();
    return next;
}

AiMemorySnapshot AiMemoryStore::save(const QString& content, const std::optional<QString>& id, AiMemoryKind kind,
                                     qint64 expectedRevision, const QString& topic) {
    const QString trimmedTopic = white_space::trimmed(topic);
    const QString trimmedContent = white_space::trimmed(content);
    // Checked after trimming, so text of white space alone is refused and outer spaces do not
    // count towards the limits.
    if (trimmedTopic.isEmpty() || trimmedTopic.size() > kMaxTopic || trimmedContent.isEmpty() ||
        trimmedContent.size() > kMaxContent) {
        throw AiRequestException(u"主题需为 1–40 字，内容需为 1–500 字。"_s);
    }
    const QDateTime now = m_clock().toUTC();
    return change(expectedRevision, [&](QList<AiMemory> memories, qint64 revision) {
        // Stays -1 for a new memory; otherwise the index of the one being updated.
        qsizetype at = -1;
        if (id) {
            for (qsizetype i = 0; i < memories.size(); ++i) {
                if (memories[i].id == *id) at = i;
            }
            // An update of a memory deleted meanwhile is refused rather than turned into an
            // addition.
            if (at < 0) throw AiRequestException(u"这条记忆已删除，请重新查看。"_s);
        }
        // Topics are compared without regard to case, contents exactly: "Tea" and "tea" clash as
        // topics but not as contents.
        const QString topicKey = trimmedTopic.toLower();
        for (qsizetype i = 0; i < memories.size(); ++i) {
            // The memory being updated is not compared with itself, so it can keep its topic or
            // its content.
            if (i == at) continue;
            if (memories[i].topic.toLower() == topicKey || memories[i].content == trimmedContent) {
                throw AiRequestException(u"已有相同主题或内容的记忆，请修改原记忆。"_s);
            }
        }
        if (at < 0) {
            // Applies to additions alone; a full list can still be updated.
            if (memories.size() >= kMaxMemories) throw AiRequestException(u"已达到 100 条记忆上限，请整理后再添加。"_s);
            // The revision this save creates: ids are never handed out twice.
            memories.prepend(AiMemory{QString::number(revision + 1), trimmedTopic, trimmedContent, kind, now});
        } else {
            memories[at] = AiMemory{*id, trimmedTopic, trimmedContent, kind, now};
        }
        return memories;
    });
}

AiMemorySnapshot AiMemoryStore::deleteMemory(const QString& id, qint64 expectedRevision) {
    return change(expectedRevision, [&](QList<AiMemory> memories, qint64) {
        memories.removeIf([&](const AiMemory& memory) { return memory.id == id; });
        return memories;
    });
}

}  // namespace qiwu
