// Test fixture: a model configuration for run-loop tests. The run loop only
// hands it to the model client, and the scripted clients of the tests never
// read it.
#pragma once

namespace qiwu {
class AiModelConfig;
}

namespace qiwu::test {

const AiModelConfig& agentTestConfig();

}  // namespace qiwu::test
