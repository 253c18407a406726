// The filter and sort options of each case list, one state holder per list
// type, kept for the whole run (never stored): the list watches them, and
// only its filter drawer's confirm replaces them.
//
// Thread: UI thread, through the state container.
#pragma once

#include "model/filter_option_model.h"
#include "providers/provider_container.h"

namespace qiwu {

class FliterOptions : public Notifier<FilterOptionModel> {
    Q_OBJECT
public:
    explicit FliterOptions(FilterOptionType type) : m_type(type) {}

    // The defaults of the type: no ranges, newest created first.
    FilterOptionModel build(const Ref&) override { return FilterOptionModel::defaults(m_type); }

private:
    FilterOptionType m_type;
};

inline const NotifierProviderFamily<FliterOptions, FilterOptionType> fliterOptionsProvider(
    HolderOptions{.name = "fliterOptionsProvider"});

}  // namespace qiwu
