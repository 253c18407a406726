#include "support/agent_test_config.h"

#include <cstddef>

namespace qiwu::test {

const AiModelConfig& agentTestConfig() {
    // Storage standing in for a configuration nothing reads.
    alignas(std::max_align_t) static const std::byte kStorage[256] = {};
    return *reinterpret_cast<const AiModelConfig*>(kStorage);
}

}  // namespace qiwu::test
