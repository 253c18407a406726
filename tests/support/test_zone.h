// Chart times are clock readings on the users' own machines, so the chart
// tests run under several time zones (see tests/CMakeLists.txt). This checks
// that the zone named by the environment is the one the program runs in: a
// zone missing from the system would otherwise run the test in UTC unseen.
#pragma once

#include <QString>

namespace qiwu::test {

// Empty when TZ is unset or names the zone that local time follows; else
// what went wrong, for QVERIFY2.
QString zoneFromEnvironmentProblem();

}  // namespace qiwu::test
