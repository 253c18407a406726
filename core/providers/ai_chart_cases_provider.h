// The holder of the one AiChartCases of the run, reading the case database
// through isarClientProvider.
//
// Thread: UI thread, through the state container.
#pragma once

#include "providers/isar_provider.h"
#include "providers/provider_container.h"
#include "service/ai_chart_cases.h"

#include <memory>

namespace qiwu {

// Kept alive for the whole run; never disposed automatically.
inline const Provider<std::shared_ptr<AiChartCases>> aiChartCasesProvider(
    [](const Ref& ref) {
        return std::make_shared<AiChartCases>([ref] { return ref.readFuture(isarClientProvider); });
    },
    HolderOptions{.name = "aiChartCasesProvider"});

}  // namespace qiwu
