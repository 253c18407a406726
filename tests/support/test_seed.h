// The seed of a randomised test: a fresh one each run, printed so that a
// failure can be replayed with QIWU_TEST_SEED set to it.
#pragma once

#include <QRandomGenerator>
#include <QtGlobal>

namespace qiwu::test {

inline quint32 testSeed() {
    const quint32 seed = qEnvironmentVariableIsSet("QIWU_TEST_SEED") ? qgetenv("QIWU_TEST_SEED").toUInt()
                                                                      : QRandomGenerator::global()->generate();
    qInfo("seed %u (QIWU_TEST_SEED replays it)", seed);
    return seed;
}

}  // namespace qiwu::test
