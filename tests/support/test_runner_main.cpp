/*
 * Points the PDF engines at their helper before any test runs.
 */
#include "support/test_pdfs.h"
#include "support/test_registry.h"

int main(int argc, char** argv) {
    qiwu::test::useBuiltPdfHelper();
    return qiwu::test::runSelectedTest(argc, argv);
}
