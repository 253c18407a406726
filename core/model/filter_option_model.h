// The filter and sort options of one case list: ranges of the cases' own
// date and of their creation, and which key sorts first in which direction.
// The list, its filter drawer and the options' state holder share it.
//
// Thread: a plain value; any thread.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace qiwu {

// The lists that have filter options.
enum class FilterOptionType { liuyao, bazi, qimen };

// "FilterOptionType." and the value's name.
QString textOf(FilterOptionType type);

// Two local days, both belonging to the range: a range picked in the filter
// drawer holds midnight of each.
struct DateRange {
    QDateTime start;
    QDateTime end;

    friend bool operator==(const DateRange&, const DateRange&) = default;
};

struct FilterOptionModel {
    FilterOptionType type = FilterOptionType::liuyao;
    std::optional<DateRange> dateRange;       // the case's own date (birth or casting)
    std::optional<DateRange> createdAtRange;  // the creation time
    bool sortByDateFirst = false;             // the case's date is the first sort key
    bool sortByDateDesc = true;
    bool sortByCreatedAtDesc = true;

    // The options a list starts with: no ranges, newest created first.
    static FilterOptionModel defaults(FilterOptionType type) { return FilterOptionModel{.type = type}; }

    friend bool operator==(const FilterOptionModel&, const FilterOptionModel&) = default;
};

size_t qHash(const FilterOptionModel& options, size_t seed = 0) noexcept;

// "FilterOptionModel(type: …, dateRange: …, …)", for diagnostics only.
QString textOf(const FilterOptionModel& options);

}  // namespace qiwu
