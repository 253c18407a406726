#include "support/test_registry.h"

#include "utils/worker_pools.h"

#include <QCoreApplication>
#include <QEvent>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qiwu::test {
namespace {

// Written only while the program starts (static initialisation, one thread)
// and read by main afterwards.
std::map<std::string, TestRunner>& registry() {
    static std::map<std::string, TestRunner> tests;
    return tests;
}

std::string g_selected;

// "…/tests/service/case_store_test.cpp" → "service_case_store_test".
std::string testName(std::string_view file) {
    const std::size_t marker = file.rfind("tests/");
    if (marker != std::string_view::npos) file.remove_prefix(marker + 6);
    if (file.ends_with(".cpp")) file.remove_suffix(4);
    std::string name(file);
    for (char& c : name)
        if (c == '/' || c == '\\') c = '_';
    return name;
}

}  // namespace

bool registerTest(const char* file, TestRunner run) {
    const auto [it, added] = registry().emplace(testName(file), run);
    if (!added) {
        std::fprintf(stderr, "two tests named %s\n", it->first.c_str());
        std::abort();
    }
    return true;
}

QStringList testProgramArguments() { return {QString::fromStdString(g_selected)}; }

int runSelectedTest(int argc, char** argv) {
    const auto& tests = registry();
    const auto found = argc >= 2 ? tests.find(argv[1]) : tests.end();
    if (found == tests.end()) {
        std::fprintf(stderr, "usage: %s <test> [Qt Test arguments]\ntests:\n", argc ? argv[0] : "test");
        for (const auto& [name, run] : tests) std::fprintf(stderr, "  %s\n", name.c_str());
        return 2;
    }
    g_selected = found->first;
    // Qt Test sees the program's own name and the arguments after the test's.
    std::vector<char*> args{argv[0]};
    args.insert(args.end(), argv + 2, argv + argc);
    args.push_back(nullptr);
    int count = argc - 1;
    return found->second(count, args.data());
}

void finishLeftoverWork() {
    if (!QCoreApplication::instance()) return;
    // Each round ends what the workers hold and hands their outcomes to the
    // steps waiting on this thread, which may give the workers more; a chain
    // of a sync's run is a few such steps long.
    for (int round = 0; round < 50; ++round) {
        worker_pools::waitForAll();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace qiwu::test
