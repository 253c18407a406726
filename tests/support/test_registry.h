// Names a test file's test class as the test that file runs. The tests of one
// folder are linked into one program (build/tests/qiwu_<folder>_tests); its
// first argument picks the test by its file's name ("service_case_store_test"
// for tests/service/case_store_test.cpp) and the rest goes to Qt Test.
//
// QIWU_TEST_MAIN and QIWU_TEST_GUILESS_MAIN make the application Qt Test's
// QTEST_MAIN and QTEST_GUILESS_MAIN make; QIWU_TEST_RUNNER registers a function
// that does it itself.
#pragma once

#include <QStringList>
#include <QtTest>

namespace qiwu::test {

using TestRunner = int (*)(int argc, char** argv);

// Registers the test of the file at `file` (its __FILE__); called while the
// program starts, before main.
bool registerTest(const char* file, TestRunner run);

// The arguments that run this same test again in a new process of this
// program, for tests whose child process is the test program itself.
QStringList testProgramArguments();

// The main of every test program: runs the test that argv[1] names.
int runSelectedTest(int argc, char** argv);

// Lets work that the test's last steps left going (a sync's run waiting for
// a worker's read, a step after it, an object deleted later) end before the
// application goes, as the program's own quit road does: whatever such work
// holds is freed then, and what the leak check at exit finds is a real leak.
void finishLeftoverWork();

}  // namespace qiwu::test

#define QIWU_TEST_RUNNER(run) \
    [[maybe_unused]] static const bool qiwuTestRegistered_##run = ::qiwu::test::registerTest(__FILE__, &run);

#define QIWU_TEST_ENTRY(TestObject, ...)                                  \
    static int qiwuRunTest_##TestObject(int argc, char** argv) {          \
        QTest::Internal::callInitMain<TestObject>();                      \
        __VA_ARGS__                                                       \
        TestObject tc;                                                    \
        const int failures = QTest::qExec(&tc, argc, argv);               \
        ::qiwu::test::finishLeftoverWork();                               \
        return failures;                                                  \
    }                                                                     \
    QIWU_TEST_RUNNER(qiwuRunTest_##TestObject)

#define QIWU_TEST_MAIN(TestObject) QIWU_TEST_ENTRY(TestObject, QTEST_MAIN_SETUP())
#define QIWU_TEST_GUILESS_MAIN(TestObject) QIWU_TEST_ENTRY(TestObject, QTEST_QAPP_SETUP(QCoreApplication))
