// Where tests find the fake model provider and the throwaway certificates it
// serves with: the ones ./test.sh started for the whole run, else their own,
// made once per test program, so a test also runs alone under ctest.
//
// Thread: the test's main thread.
#pragma once

#include <QString>

namespace qiwu::test {

struct TestPki {
    QString caFile;             // the test CA, trusted only by tests
    QString serverCert;         // 127.0.0.1, signed by the test CA
    QString serverKey;
    QString foreignServerCert;  // 127.0.0.1, signed by a CA nobody trusts
    QString foreignServerKey;
};

// The run's certificates (QIWU_TEST_PKI_DIR from ./test.sh), else ones made
// in a temporary folder by make_test_pki.sh (QIWU_TEST_PKI_SCRIPT, which
// ctest sets, else found above the program). Null when neither can be had;
// `whyNot` then says why.
const TestPki* testPki(QString* whyNot = nullptr);

// Makes the test CA the only certificate this test process trusts.
bool trustTestCa(QString* whyNot = nullptr);

// "https://127.0.0.1:PORT" of the fake model provider: the run's shared
// server (QIWU_FAKE_MODEL_URL), else one started in this process for the rest
// of the program. Trusts the test CA first. Empty when neither can be had.
QString fakeModelUrl(QString* whyNot = nullptr);

}  // namespace qiwu::test

// Declares `var` as the fake provider's address, or skips the test saying why.
#define QIWU_FAKE_MODEL_URL_OR_SKIP(var)                                  \
    QString var;                                                          \
    do {                                                                  \
        QString whyNot_;                                                  \
        var = ::qiwu::test::fakeModelUrl(&whyNot_);                       \
        if (var.isEmpty()) QSKIP(qPrintable(whyNot_));                    \
    } while (false)
