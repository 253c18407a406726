// The summary of all cases of one type that the assistant reads from
// "cases_statistics": how many carry a judgement and tags, cases per year of
// their date and of their creation, the distribution of tags and of main
// hexagrams, and the number of moving lines.
//
// Thread: a plain accumulator; use one from one thread at a time.
#pragma once

#include "model/liuyao.h"
#include "utils/json_types.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <array>
#include <map>
#include <optional>

namespace qiwu {

class CaseStatistics {
public:
    // Adds one case of any type: its judgement, tags, date (birth or casting
    // moment) and creation time.
    void add(const std::optional<QString>& summary, const std::optional<QStringList>& tags,
             const std::optional<QDateTime>& date, const std::optional<QDateTime>& createdAt);
    // add() with the liuyao case's fields, then its main hexagram and, for a
    // case of exactly six lines, its number of moving lines.
    void addLiuyao(const Liuyao& record);

    // The counts as the assistant reads them; the hexagram and line keys only
    // with `liuyao`.
    OrderedJson toJson(bool liuyao) const;

    // The steps of add() and addLiuyao(), for readers that reduce a case
    // themselves. addCase counts one case: whether its judgement has text,
    // whether it has a tag, and the local years of its date and creation.
    void addCase(bool hasSummary, bool hasTags, std::optional<int> dateYear, std::optional<int> createdYear);
    // `count` cases carry this trimmed, non-empty tag (each case once).
    void addTag(const QString& tag, qint64 count = 1);
    // `count` liuyao cases have this trimmed main hexagram name (empty when
    // none was recorded).
    void addMainHexagram(const QString& name, qint64 count = 1);
    // A liuyao case has this many moving lines; none when it has not
    // exactly six lines.
    void addMovingLines(std::optional<int> movingLines);

    // The distinct tags of a case: trimmed, empty ones and repeats dropped.
    static QStringList distinctTags(const QStringList& tags);

    qint64 total = 0;
    qint64 withSummary = 0;
    qint64 withTags = 0;
    qint64 missingDate = 0;
    qint64 missingCreatedAt = 0;
    qint64 invalidLineCases = 0;
    // By year; written in ascending text order of the decimal year.
    std::map<int, qint64> dateYears;
    std::map<int, qint64> createdYears;
    QHash<QString, qint64> tags;
    QHash<QString, qint64> originalHexagrams;
    std::array<qint64, 7> movingLineCounts{};  // by number of moving lines, 0 to 6
};

}  // namespace qiwu
