#include "support/test_registry.h"

int main(int argc, char** argv) { return qiwu::test::runSelectedTest(argc, argv); }
