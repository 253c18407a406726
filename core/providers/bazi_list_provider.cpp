/*
 * Binds the shared case list templates to the bazi record, its search text, filter options,
 * collection and query.
 */
#include "providers/bazi_list_provider.h"

#include "model/case_list_query.h"
#include "providers/case_list_provider_impl.h"

namespace qiwu {

namespace {

const case_list_provider::CaseListKind<Bazi> kBaziListKind{
    baziSearchProvider, FilterOptionType::bazi, &bazis, &case_list_query::applyToBazis};

}  // namespace

QFuture<BaziRows> BaziList::build(const Ref& ref) {
    // The watch is a member so that the live query outlasts this call; disposal of the build
    // cancels it through the pointer.
    return case_list_provider::buildList(this, &m_watch, ref, kBaziListKind);
}

QFuture<void> BaziList::clear() {
    return case_list_provider::clearList<Bazi>(this, ref(), &bazis);
}

std::optional<Bazi> BaziList::storedCase(qint64 id) {
    return case_list_provider::storedCase<Bazi>(ref(), &bazis, id);
}

void buildBaziCount(const Ref& ref, Emitter<qint64> out) {
    case_list_provider::buildCount<Bazi>(ref, std::move(out), &bazis);
}

}  // namespace qiwu
