#include "service/pdf_helper.h"
#include "support/test_registry.h"

int main(int argc, char** argv) {
    // The PDF engine's helper is the test program started again with a flag.
    if (const std::optional<int> helper = qiwu::pdf_helper::runIfAsked(argc, argv)) return *helper;
    return qiwu::test::runSelectedTest(argc, argv);
}
