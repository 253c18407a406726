// The case store's reads over many cases: one page of a search, and the
// statistics of every case. Both read in one read transaction, so their
// counts describe one state, and check ensureCurrent after it.
//
// A search counts its matches and picks its page from the collections'
// indexes (the search index for the keyword, creation time for the order)
// and reads only the cases of the page. Statistics read the few columns they
// need, not whole records, so a large database is summed up quickly.

#include "service/case_store.h"

#include "model/bazi_collection.h"
#include "model/liuyao_collection.h"
#include "service/case_statistics.h"
#include "service/chart_json.h"
#include "utils/json_util.h"
#include "utils/time_text.h"

#include <QHash>
#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <algorithm>
#include <functional>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {
namespace {

using json_util::toStd;

// The entry of a case that cannot be read: its type, id and ref, and
// "damaged" with the sentence a reader shows in its place.
OrderedJson damagedView(const QString& type, qint64 id, const QString& databaseId) {
    OrderedJson ref = OrderedJson::object();
    ref["databaseId"] = toStd(databaseId);
    ref["type"] = toStd(type);
    ref["id"] = id;
    OrderedJson out = OrderedJson::object();
    out["type"] = toStd(type);
    out["id"] = id;
    out["ref"] = std::move(ref);
    out["damaged"] = true;
    out["error"] = "该案例的存储数据已损坏，无法读取。";
    return out;
}

constexpr qint64 kMaxLimit = 100;
constexpr qint64 kMaxOffset = 10000;
constexpr qint64 kStatisticsPage = 500;

// Microseconds as stored, floored to the milliseconds a record reads.
qint64 storedMillis(qint64 micros) { return micros / 1000 - ((micros % 1000) < 0 ? 1 : 0); }

// The merged page is ordered by the "createdAt" texts its views show. From
// the year 1 to the year 9999 that text has fixed-width fields and starts with
// a digit, so it orders exactly as the milliseconds do; only moments outside
// those years (a sign before the year) need their text to be compared.
class CreatedOrder {
public:
    static bool textOrdersAsNumber(qint64 ms) { return ms >= firstMs() && ms < endMs(); }
    static QString text(qint64 ms) { return time_text::utcText(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)); }

private:
    static qint64 firstMs() {
        static const qint64 ms = QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
        return ms;
    }
    static qint64 endMs() {
        static const qint64 ms = QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
        return ms;
    }
};

// Where one case of the merged result stands: its creation time in
// milliseconds (an absent one reads as the epoch, as the record does), and,
// only when that number does not order as its text would, the text's place
// in a side list. Small and trivially copied, so twenty thousand of them
// are gathered and ordered quickly.
struct PageKey {
    qint64 createdMs = 0;
    qint64 id = 0;
    qsizetype farText = -1;
    bool bazi = false;
};

// Newest "createdAt" text first, then "bazi" before "liuyao", then the lower
// id. A text with a digit first sorts after one with a sign.
class PageOrder {
public:
    PageKey key(const RowColumns& row, int column, bool bazi) {
        PageKey k;
        k.createdMs = row.isNull(column) ? 0 : storedMillis(row.integer(column));
        k.id = row.id();
        k.bazi = bazi;
        if (!CreatedOrder::textOrdersAsNumber(k.createdMs)) {
            k.farText = m_farTexts.size();
            m_farTexts.push_back(CreatedOrder::text(k.createdMs));
        }
        return k;
    }

    bool operator()(const PageKey& a, const PageKey& b) const {
        if (a.farText < 0 && b.farText < 0) {
            if (a.createdMs != b.createdMs) return a.createdMs > b.createdMs;
        } else if (a.farText < 0 || b.farText < 0) {
            return a.farText < 0;
        } else if (const QString &x = m_farTexts[a.farText], &y = m_farTexts[b.farText]; x != y) {
            return x > y;
        }
        if (a.bazi != b.bazi) return a.bazi;
        return a.id < b.id;
    }

private:
    QStringList m_farTexts;
};

Filter searchFilter(const CaseSearchRequest& r, const QString& keyword, SearchStrategy strategy) {
    std::vector<Filter> all;
    if (r.dateFrom) all.push_back(Filter::greaterOrEqual(u"date"_s, DbValue(*r.dateFrom)));
    if (r.dateTo) all.push_back(Filter::lessThan(u"date"_s, DbValue(*r.dateTo)));
    if (r.createdFrom) all.push_back(Filter::greaterOrEqual(u"createdAt"_s, DbValue(*r.createdFrom)));
    if (r.createdTo) all.push_back(Filter::lessThan(u"createdAt"_s, DbValue(*r.createdTo)));
    for (const QString& tag : r.tags) all.push_back(Filter::elementEqualTo(u"tags"_s, tag, Qt::CaseSensitive));
    if (!keyword.isEmpty()) all.push_back(Filter::searchMatches(u"search"_s, keyword, strategy));
    return Filter::allOf(std::move(all));
}

// The local calendar year of stored moments. Converting every moment to
// local time costs a time-zone lookup each; the year boundaries are few, so
// they are worked out once and the moments compared against them.
class LocalYears {
public:
    int of(qint64 ms) {
        if (ms >= m_lastStart && ms < m_lastNext) return m_lastYear;
        const int year = utcYear(ms);
        const std::optional<qint64> start = startOf(year);
        const std::optional<qint64> next = startOf(year + 1);
        if (!start || !next) return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).date().year();
        if (ms < *start) return year - 1;
        if (ms >= *next) return year + 1;
        m_lastYear = year;
        m_lastStart = *start;
        m_lastNext = *next;
        return year;
    }

private:
    // The proleptic Gregorian year of a UTC moment, by integer arithmetic
    // over 400-year eras.
    static int utcYear(qint64 ms) {
        const qint64 days = ms / 86400000 - (ms % 86400000 < 0 ? 1 : 0);
        const qint64 z = days + 719468;
        const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
        const qint64 doe = z - era * 146097;
        const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const qint64 mp = (5 * doy + 2) / 153;
        const qint64 month = mp < 10 ? mp + 3 : mp - 9;
        return int(yoe + era * 400 + (month <= 2 ? 1 : 0));
    }

    std::optional<qint64> startOf(int year) {
        // Years of cases lie close together: a flat table serves them, a map
        // the rest.
        const bool near = year >= kNearFirst && year < kNearFirst + int(m_near.size());
        if (near && m_near[size_t(year - kNearFirst)].known) return m_near[size_t(year - kNearFirst)].start;
        if (!near)
            if (const auto it = m_far.find(year); it != m_far.end()) return it->second;
        const QDateTime start(QDate(year, 1, 1), QTime(0, 0), Qt::LocalTime);
        const std::optional<qint64> ms = start.isValid() ? std::optional(start.toMSecsSinceEpoch()) : std::nullopt;
        if (near) m_near[size_t(year - kNearFirst)] = {true, ms};
        else m_far.emplace(year, ms);
        return ms;
    }
    struct Known {
        bool known = false;
        std::optional<qint64> start;
    };
    static constexpr int kNearFirst = 1800;
    std::array<Known, 500> m_near{};
    std::unordered_map<int, std::optional<qint64>> m_far;
    // The year of the moment before, which the next one often shares.
    int m_lastYear = 0;
    qint64 m_lastStart = 0;
    qint64 m_lastNext = 0;
};

// Whether the UTF-8 text holds anything but white space, as a trimmed
// QString would be non-empty. Nearly every text settles it at its first
// character.
bool hasText(QByteArrayView utf8) {
    qsizetype i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            if (!QChar::isSpace(char32_t(lead))) return true;
            ++i;
            continue;
        }
        // A character beyond ASCII: decode the few that follow white space.
        qsizetype len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        len = std::min(len, utf8.size() - i);
        const QString c = QString::fromUtf8(utf8.sliced(i, len));
        for (char32_t u : QStringView(c).toUcs4())
            if (!QChar::isSpace(u)) return true;
        i += len;
    }
    return false;
}

// Whether QString::trimmed could change the text: it starts or ends with a
// character that may be white space (ASCII ones, and those whose UTF-8
// starts with C2, E1, E2 or E3: U+0085, U+00A0, U+1680, U+2000–U+205F,
// U+3000). Ideographs never do.
bool mayNeedTrimming(QByteArrayView utf8) {
    if (utf8.isEmpty()) return false;
    auto doubtful = [](unsigned char lead) {
        return lead <= 0x20 || lead == 0x7F || lead == 0xC2 || (lead >= 0xE1 && lead <= 0xE3);
    };
    qsizetype last = utf8.size() - 1;
    while (last > 0 && (static_cast<unsigned char>(utf8[last]) & 0xC0) == 0x80) --last;
    return doubtful(static_cast<unsigned char>(utf8[0])) || doubtful(static_cast<unsigned char>(utf8[last]));
}

// The text trimmed as QString::trimmed does, as UTF-8: a view of the text
// itself, or of `storage` when trimming changed it.
std::string_view trimmed(QByteArrayView utf8, std::string& storage) {
    if (!mayNeedTrimming(utf8)) return std::string_view(utf8.data(), size_t(utf8.size()));
    const QByteArray t = QString::fromUtf8(utf8).trimmed().toUtf8();
    storage.assign(t.constData(), size_t(t.size()));
    return storage;
}

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Counts of texts keyed by their UTF-8, so that counting needs no QString
// and a text already counted is looked up without a copy.
class TextCounts {
public:
    void add(std::string_view key, qint64 count = 1) {
        if (auto it = m_counts.find(key); it != m_counts.end()) it->second += count;
        else m_counts.emplace(std::string(key), count);
    }
    template <class F>
    void forEach(F&& fn) const {
        for (const auto& [key, count] : m_counts) fn(QString::fromUtf8(key.data(), qsizetype(key.size())), count);
    }

private:
    std::unordered_map<std::string, qint64, TextHash, std::equal_to<>> m_counts;
};

// What the stored list texts of one column mean, worked out once per
// distinct text: cases share few tag lists and line lists, so a row costs
// one lookup instead of a parse.
template <class Meaning>
class ListMeanings {
public:
    // The meaning of the row's text in `column`, made by `read`() the first
    // time that text is seen. Requires: the stored value is a text (what a
    // list means depends on its type too).
    template <class Read>
    Meaning& of(const RowColumns& row, int column, Read&& read) {
        const QByteArrayView raw = row.utf8(column);
        const std::string_view key(raw.data(), size_t(raw.size()));
        if (auto it = m_known.find(key); it != m_known.end()) return it->second;
        return m_known.emplace(std::string(key), read()).first->second;
    }
    template <class F>
    void forEach(F&& fn) const {
        for (const auto& [raw, meaning] : m_known) fn(meaning);
    }

private:
    std::unordered_map<std::string, Meaning, TextHash, std::equal_to<>> m_known;
};

// Reads the stored cases of one collection in ascending id order, a page
// of 500 at a time, handing each row to fn.
template <class T, class F>
void forEachStoredCase(const Collection<T>& collection, const QStringList& columns, F&& fn) {
    qint64 next = std::numeric_limits<qint64>::min();
    for (;;) {
        qint64 read = 0;
        collection.where(Filter::greaterOrEqual(u"id"_s, DbValue(next)))
            .sortBy(u"id"_s)
            .limit(kStatisticsPage)
            .forEachRow(columns, [&](const RowColumns& row) {
                ++read;
                next = row.id() + 1;
                fn(row);
            });
        if (read < kStatisticsPage) return;
    }
}

// The distinct tags of a stored tag list, trimmed, empty ones dropped, in
// their order; none when the list does not read back.
struct TagList {
    std::vector<std::string> tags;
    qint64 cases = 0;  // cases that carry this stored list
};

TagList readTagList(const RowColumns& row, int column) {
    TagList list;
    try {
        std::string storage;
        row.forEachElement(column, [&](QByteArrayView tag) {
            const std::string_view t = trimmed(tag, storage);
            if (!t.empty() && std::find(list.tags.begin(), list.tags.end(), t) == list.tags.end())
                list.tags.emplace_back(t);
        });
    } catch (const DbError& e) {
        // Tags that do not read back count as none; the case still counts.
        if (e.kind() != DbError::Kind::Corrupt) throw;
        list.tags.clear();
    }
    return list;
}

// Sums the columns summary, tags, date and createdAt (in this order) the way
// CaseStatistics::add sums a record.
class CaseSums {
public:
    explicit CaseSums(LocalYears& years) : m_years(years) {}

    void add(const RowColumns& row) {
        bool hasTags = false;
        if (!row.isNull(1)) {
            if (row.isText(1)) {
                TagList& list = m_tagLists.of(row, 1, [&] { return readTagList(row, 1); });
                ++list.cases;
                hasTags = !list.tags.empty();
            } else {
                hasTags = !readTagList(row, 1).tags.empty();  // reads as none, or throws what it must
            }
        }
        std::optional<int> dateYear;
        if (!row.isNull(2)) dateYear = m_years.of(storedMillis(row.integer(2)));
        // An absent creation time reads as the epoch, as the record does.
        const int createdYear = m_years.of(row.isNull(3) ? 0 : storedMillis(row.integer(3)));
        statistics.addCase(!row.isNull(0) && hasText(row.utf8(0)), hasTags, dateYear, createdYear);
    }

    // Hands the tag counts over; call once, after the last add.
    CaseStatistics& finish() {
        TextCounts tags;
        m_tagLists.forEach([&](const TagList& list) {
            for (const std::string& tag : list.tags) tags.add(tag, list.cases);
        });
        tags.forEach([&](const QString& tag, qint64 count) { statistics.addTag(tag, count); });
        return statistics;
    }

    CaseStatistics statistics;

private:
    LocalYears& m_years;
    ListMeanings<TagList> m_tagLists;
};

// The moving lines of a stored line list; none unless it is six line names
// (a record reads anything else as damaged).
std::optional<int> movingLines(const RowColumns& row, int column) {
    int lines = 0;
    int moving = 0;
    bool known = true;
    try {
        row.forEachElement(column, [&](QByteArrayView name) {
            ++lines;
            if (name == "laoyang" || name == "laoyin") ++moving;
            else if (name != "shaoyang" && name != "shaoyin") known = false;
        });
    } catch (const DbError& e) {
        // A line list that does not read back is no six lines either.
        if (e.kind() != DbError::Kind::Corrupt) throw;
        return std::nullopt;
    }
    if (lines != 6 || !known) return std::nullopt;
    return moving;
}

}  // namespace

OrderedJson CaseStore::searchPage(const CaseSearchRequest& r) const {
    if (r.type) validateType(toStd(*r.type));
    if (r.limit < 1 || r.limit > kMaxLimit || r.offset < 0 || r.offset > kMaxOffset)
        throw CaseStoreException::queryBounds();
    if ((r.dateFrom && r.dateTo && !(*r.dateFrom < *r.dateTo)) ||
        (r.createdFrom && r.createdTo && !(*r.createdFrom < *r.createdTo)))
        throw CaseStoreException::queryRange();
    const QString dbId = databaseId();
    const QString keyword = r.keyword.trimmed();
    const Filter filter = searchFilter(r, keyword, SearchStrategy::index);
    const Filter scanning = searchFilter(r, keyword, SearchStrategy::scan);
    const qint64 window = r.offset + r.limit;

    OrderedJson result = m_database->readTxn([&] {
        qint64 matched = 0;
        std::vector<PageKey> keys;
        keys.reserve(size_t(2 * window));
        PageOrder order;
        auto collect = [&](const auto& collection, bool bazi) {
            const qint64 count = collection.where(filter).count();
            matched += count;
            if (count == 0) return;
            // The newest cases are found either by reading the matches from
            // the index and sorting them, or by reading cases newest first
            // and testing each until the page is full: about window × all /
            // count of them. The second is cheaper once count² exceeds
            // window × all, which is when most cases match.
            const bool walk = !keyword.isEmpty() && double(count) * double(count) > double(window) * double(collection.count());
            // Taking offset + limit of each type is enough: no case that
            // belongs on the merged page lies beyond them in its own type.
            collection.where(walk ? scanning : filter)
                .sortBy(u"createdAt"_s, Qt::DescendingOrder)
                .limit(window)
                .forEachRow({u"createdAt"_s}, [&](const RowColumns& row) { keys.push_back(order.key(row, 0, bazi)); });
        };
        if (!r.type || *r.type == u"liuyao"_s) collect(liuyaos(*m_database), false);
        if (!r.type || *r.type == u"bazi"_s) collect(bazis(*m_database), true);

        // Only the page itself needs ordering: the keys before it are
        // separated from it, then the page is sorted.
        if (r.offset < qint64(keys.size())) {
            const auto first = keys.begin() + r.offset;
            const auto last = keys.begin() + std::min<qint64>(window, qint64(keys.size()));
            std::nth_element(keys.begin(), first, keys.end(), std::cref(order));
            std::partial_sort(first, last, keys.end(), std::cref(order));
        }
        OrderedJson cases = OrderedJson::array();
        for (size_t i = size_t(r.offset); i < keys.size() && i < size_t(window); ++i) {
            const QString type = keys[i].bazi ? u"bazi"_s : u"liuyao"_s;
            try {
                const std::optional<CaseModel> record = load(type, keys[i].id);
                if (record) cases.push_back(view(snapshotOf(*record), dbId));
            } catch (const DbError& e) {
                // A case whose stored values do not read back (a file damaged
                // or written elsewhere) stays in its place, marked, rather than
                // failing the whole page or vanishing from it.
                if (e.kind() != DbError::Kind::Corrupt) throw;
                cases.push_back(damagedView(type, keys[i].id, dbId));
            }
        }
        const qint64 returned = qint64(cases.size());
        const qint64 end = r.offset + returned;
        const bool hasMore = end < matched;

        OrderedJson out = OrderedJson::object();
        out["scope"] = "current_local_database";
        out["databaseId"] = toStd(dbId);
        out["cases"] = std::move(cases);
        out["matchedTotal"] = matched;
        out["returnedCount"] = returned;
        out["offset"] = r.offset;
        out["hasMore"] = hasMore;
        out["nextOffset"] = hasMore && end <= kMaxOffset ? OrderedJson(end) : OrderedJson(nullptr);
        out["statisticsTool"] = "cases_statistics";
        return out;
    });
    ensureCurrent();
    return result;
}

OrderedJson CaseStore::statistics() const {
    const QString dbId = databaseId();
    OrderedJson result = m_database->readTxn([&] {
        LocalYears years;
        CaseSums liuyaoSums(years);
        TextCounts mainHexagrams;
        ListMeanings<std::optional<int>> lineLists;
        std::string storage;
        forEachStoredCase(liuyaos(*m_database),
                          {u"summary"_s, u"tags"_s, u"date"_s, u"createdAt"_s, u"zhuaGua"_s, u"yaoList"_s},
                          [&](const RowColumns& row) {
                              liuyaoSums.add(row);
                              mainHexagrams.add(trimmed(row.utf8(4), storage));
                              liuyaoSums.statistics.addMovingLines(
                                  row.isText(5) ? lineLists.of(row, 5, [&] { return movingLines(row, 5); })
                                                : movingLines(row, 5));
                          });
        CaseStatistics& liuyao = liuyaoSums.finish();
        mainHexagrams.forEach([&](const QString& name, qint64 count) { liuyao.addMainHexagram(name, count); });
        CaseSums baziSums(years);
        forEachStoredCase(bazis(*m_database), {u"summary"_s, u"tags"_s, u"date"_s, u"createdAt"_s},
                          [&](const RowColumns& row) { baziSums.add(row); });
        CaseStatistics& bazi = baziSums.finish();

        OrderedJson out = OrderedJson::object();
        out["scope"] = "current_local_database";
        out["databaseId"] = toStd(dbId);
        out["asOf"] = toStd(chart_json::formatTime(QDateTime::currentDateTime()));
        out["complete"] = true;
        out["total"] = liuyao.total + bazi.total;
        OrderedJson counts = OrderedJson::object();
        counts["liuyao"] = liuyao.total;
        counts["bazi"] = bazi.total;
        out["counts"] = std::move(counts);
        out["liuyao"] = liuyao.toJson(true);
        out["bazi"] = bazi.toJson(false);
        return out;
    });
    ensureCurrent();
    return result;
}

}  // namespace qiwu
