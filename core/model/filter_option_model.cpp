/*
 * Gives list filter options a hash and a readable text. Both handle the two optional date ranges
 * through shared helpers, so an absent range has its own fixed form.
 */
#include "model/filter_option_model.h"

#include <QHashFunctions>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {
namespace {

QString rangeText(const std::optional<DateRange>& range) {
    if (!range) return u"null"_s;
    // ISODate leaves out milliseconds, so ranges that differ only there print alike though their
    // hashes take in the full times.
    return u"DateTimeRange(%1 - %2)"_s.arg(range->start.toString(Qt::ISODate), range->end.toString(Qt::ISODate));
}

size_t rangeHash(const std::optional<DateRange>& range, size_t seed) {
    if (!range) return ::qHash(0, seed);
    return qHashMulti(seed, range->start, range->end);
}

QString flag(bool value) { return value ? u"true"_s : u"false"_s; }

}  // namespace

QString textOf(FilterOptionType type) {
    switch (type) {
    case FilterOptionType::liuyao: return u"FilterOptionType.liuyao"_s;
    case FilterOptionType::bazi: return u"FilterOptionType.bazi"_s;
    case FilterOptionType::qimen: return u"FilterOptionType.qimen"_s;
    }
    // Reached only for a value outside the enumerators, which gives an empty text.
    return {};
}

size_t qHash(const FilterOptionModel& o, size_t seed) noexcept {
    // Both ranges start from the same seed; their position in this call tells them apart, so
    // swapping two different ranges changes what is mixed.
    return qHashMulti(seed, int(o.type), rangeHash(o.dateRange, seed), rangeHash(o.createdAtRange, seed),
                      o.sortByDateFirst, o.sortByDateDesc, o.sortByCreatedAtDesc);
}

QString textOf(const FilterOptionModel& o) {
    return u"FilterOptionModel(type: %1, dateRange: %2, createdAtRange: %3, sortByDateFirst: %4, "
           u"sortByDateDesc: %5, sortByCreatedAtDesc: %6)"_s.arg(textOf(o.type), rangeText(o.dateRange),
                                                                 rangeText(o.createdAtRange), flag(o.sortByDateFirst),
                                                                 flag(o.sortByDateDesc), flag(o.sortByCreatedAtDesc));
}

}  // namespace qiwu
