/*
 * Counts saved cases into shared counters and writes them out as one JSON object. A liuyao record
 * enters through addLiuyao, which runs add (addCase, then addTag for each distinct tag) and after
 * it addMainHexagram and addMovingLines; a case of another type stops after add. The counters only
 * grow, so cases can come in any order, and toJson derives complements and ratios from them
 * without changing them. A caller that uses the steps directly must call addCase once per case,
 * and addMovingLines once per liuyao case, because toJson subtracts the line counts from the
 * total.
 */
#include "service/case_statistics.h"

#include <algorithm>
#include <vector>

#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {
namespace {

constexpr int kTopValues = 30;

using json_util::toStd;

// Entries by count, highest first, equal counts by value in text order; the
// first 30 listed, the rest only counted.
OrderedJson distribution(const QHash<QString, qint64>& counts) {
    std::vector<std::pair<QString, qint64>> entries(counts.keyValueBegin(), counts.keyValueEnd());
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        // QHash has no fixed iteration order, so the tie-break by text is what makes the listing,
        // and the cut after 30, the same for the same counts.
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    OrderedJson top = OrderedJson::array();
    qint64 omittedAssignments = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i < size_t(kTopValues)) {
            OrderedJson e = OrderedJson::object();
            e["value"] = toStd(entries[i].first);
            e["count"] = entries[i].second;
            top.push_back(std::move(e));
        } else {
            omittedAssignments += entries[i].second;
        }
    }
    OrderedJson out = OrderedJson::object();
    out["distinctValues"] = entries.size();
    out["top"] = std::move(top);
    // The sizes are unsigned, so the test keeps a short list from wrapping round: 12 values give
    // 0. With 32 values whose last two have counts 3 and 1, omittedValues is 2 and
    // omittedAssignments is 4.
    out["omittedValues"] = entries.size() > size_t(kTopValues) ? entries.size() - size_t(kTopValues) : 0;
    out["omittedAssignments"] = omittedAssignments;
    return out;
}

// Keys in ascending text order: "10000" before "2024", "-5" first.
OrderedJson sortedCounts(const std::map<int, qint64>& counts) {
    std::map<QString, qint64> byText;
    for (const auto& [year, count] : counts) byText[QString::number(year)] = count;
    OrderedJson out = OrderedJson::object();
    for (const auto& [key, count] : byText) out[toStd(key)] = count;
    return out;
}

// With 3 of 4 cases the counts are 3 and 1 and the ratio 0.75; with no cases the ratio is null,
// not a division by zero.
OrderedJson coverage(const char* withKey, const char* withoutKey, qint64 with, qint64 total) {
    OrderedJson out = OrderedJson::object();
    out[withKey] = with;
    out[withoutKey] = total - with;
    out["ratio"] = total == 0 ? OrderedJson(nullptr) : OrderedJson(double(with) / double(total));
    return out;
}

}  // namespace

QStringList CaseStatistics::distinctTags(const QStringList& tags) {
    // A case has a handful of tags; a linear test beats a hash set here.
    QStringList out;
    for (const QString& tag : tags) {
        const QString t = tag.trimmed();
        // Compared after trimming, so " a" and "a" are one tag; the first occurrence sets the
        // order.
        if (!t.isEmpty() && !out.contains(t)) out.push_back(t);
    }
    return out;
}

void CaseStatistics::add(const std::optional<QString>& summary, const std::optional<QStringList>& tags,
                         const std::optional<QDateTime>& date, const std::optional<QDateTime>& createdAt) {
    const QStringList distinct = tags ? distinctTags(*tags) : QStringList();
    auto year = [](const std::optional<QDateTime>& t) {
        // The year is the local one: 20:00 UTC on 31 December 2023 counts as 2024 at UTC+8. An
        // invalid time counts as missing.
        return t && t->isValid() ? std::optional(t->toLocalTime().date().year()) : std::nullopt;
    };
    addCase(summary && !summary->trimmed().isEmpty(), !distinct.isEmpty(), year(date), year(createdAt));
    for (const QString& tag : distinct) addTag(tag);
}

void CaseStatistics::addLiuyao(const Liuyao& record) {
    add(record.summary, record.tags, record.date,
        record.createdAt.isValid() ? std::optional<QDateTime>(record.createdAt) : std::nullopt);
    addMainHexagram(record.zhuaGua.trimmed());
    std::optional<int> moving;
    if (record.yaoList.size() == 6)
        moving = int(std::count_if(record.yaoList.begin(), record.yaoList.end(), &isMoving));
    addMovingLines(moving);
}

void CaseStatistics::addCase(bool hasSummary, bool hasTags, std::optional<int> dateYear,
                             std::optional<int> createdYear) {
    ++total;
    if (hasSummary) ++withSummary;
    if (hasTags) ++withTags;
    if (dateYear) ++dateYears[*dateYear];
    else ++missingDate;
    if (createdYear) ++createdYears[*createdYear];
    else ++missingCreatedAt;
}

void CaseStatistics::addTag(const QString& tag, qint64 count) { tags[tag] += count; }

void CaseStatistics::addMainHexagram(const QString& name, qint64 count) {
    originalHexagrams[name.isEmpty() ? u"未记录"_s : name] += count;
}

void CaseStatistics::addMovingLines(std::optional<int> movingLines) {
    // The range test also guards the index into the seven-element array.
    if (movingLines && *movingLines >= 0 && *movingLines <= 6) ++movingLineCounts[size_t(*movingLines)];
    else ++invalidLineCases;
}

OrderedJson CaseStatistics::toJson(bool liuyao) const {
    OrderedJson out = OrderedJson::object();
    out["total"] = total;
    out["summaryCoverage"] = coverage("withSummary", "withoutSummary", withSummary, total);
    out["tagCoverage"] = coverage("withTags", "withoutTags", withTags, total);
    out["dateYears"] = sortedCounts(dateYears);
    out["missingDate"] = missingDate;
    out["createdYears"] = sortedCounts(createdYears);
    out["missingCreatedAt"] = missingCreatedAt;
    out["tags"] = distribution(tags);
    if (liuyao) {
        out["originalHexagrams"] = distribution(originalHexagrams);
        OrderedJson moving = OrderedJson::object();
        for (size_t i = 0; i < movingLineCounts.size(); ++i) moving[std::to_string(i)] = movingLineCounts[i];
        out["movingLineCounts"] = std::move(moving);
        out["staticCases"] = movingLineCounts[0];
        // Derived, not counted: of 10 cases with 2 invalid and 3 static, 5 are moving.
        out["movingCases"] = total - invalidLineCases - movingLineCounts[0];
        out["invalidLineCases"] = invalidLineCases;
    }
    return out;
}

}  // namespace qiwu
