/*
 * Binds the shared case-list templates to Liuyao: build hands over kLiuyaoListKind, which bundles
 * search provider, filter type, accessor and query function, while clearing, the single-case
 * lookup and the count need only the liuyaos accessor.
 */
#include "providers/liuyao_list_provider.h"

#include "model/case_list_query.h"
#include "providers/case_list_provider_impl.h"

namespace qiwu {

namespace {

const case_list_provider::CaseListKind<Liuyao> kLiuyaoListKind{
    liuyaoSearchProvider, FilterOptionType::liuyao, &liuyaos, &case_list_query::applyToLiuyaos};

}  // namespace

QFuture<LiuyaoRows> LiuyaoList::build(const Ref& ref) {
    // The watch is passed by address because it has to outlive this call.
    return case_list_provider::buildList(this, &m_watch, ref, kLiuyaoListKind);
}

QFuture<void> LiuyaoList::clear() {
    return case_list_provider::clearList<Liuyao>(this, ref(), &liuyaos);
}

std::optional<Liuyao> LiuyaoList::storedCase(qint64 id) {
    return case_list_provider::storedCase<Liuyao>(ref(), &liuyaos, id);
}

void buildLiuyaoCount(const Ref& ref, Emitter<qint64> out) {
    case_list_provider::buildCount<Liuyao>(ref, std::move(out), &liuyaos);
}

}  // namespace qiwu
