/*
 * Checks the functions that cut error types, code locations and version strings down to a form fit
 * for the diagnostic log. All tests but one are tables: the _data slot lists inputs with the
 * expected result, and the slot of the same name runs once per row. Input that does not fit
 * becomes a fixed word (Error, unknown), an empty list or no value.
 */
#include "service/diagnostics/diagnostic_safe_fields.h"

#include <QtTest>

#include "support/test_registry.h"
#include <stdexcept>
#include <vector>

using namespace qiwu;

namespace qiwu::test_errors {
// The message holds text that must not show up in the result: errorType() is expected to return
// the type name alone.
struct DbError : std::runtime_error {
    DbError() : std::runtime_error("天风姤 question text") {}
};
// An instantiation's name carries angle brackets and its arguments, so it is not a plain
// identifier.
template <class T>
struct Wrapped : std::runtime_error {
    Wrapped() : std::runtime_error("x") {}
};
// This name and the next sit on either side of the 80-character limit; renaming either one changes
// its length and with it the meaning of the row that uses it.
struct ErrorNameOfEightyOneCharactersWhichIsOneMoreThanTheDiagnosticLogAllowsForATypeXYY : std::exception {};
struct ErrorNameOfExactlyEightyCharactersWhichIsTheMostTheDiagnosticLogAllowsForATypeXZ : std::exception {};
}  // namespace qiwu::test_errors

namespace {

// Gets the checkout folder, with its trailing slash, by cutting this file's own relative path off
// the end of __FILE__. That works only while the string below matches where the file really is, so
// moving or renaming the file means changing it too.
std::string repoRoot() {
    const std::string file = __FILE__;
    const std::string own = "tests/service/diagnostics/diagnostic_safe_fields_test.cpp";
    return file.substr(0, file.size() - own.size());
}

// Column 0 stands for no column: the location then ends after the line number.
DiagnosticCodeFrame frame(const QString& file, int line, int column = 0) { return {file, line, column}; }

}  // namespace

class DiagnosticSafeFieldsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void errorTypeOfException_data();
    void errorTypeOfException();
    void codeLocations_data();
    void codeLocations();
    void codeLocationsKeepTheFirstSixteen();
    void versionText_data();
    void versionText();
    void osVersion_data();
    void osVersion();
};

void DiagnosticSafeFieldsTest::errorTypeOfException_data() {
    QTest::addColumn<std::exception_ptr>("error");
    QTest::addColumn<QString>("expected");
    using namespace qiwu::test_errors;
    QTest::newRow("namespace dropped") << std::make_exception_ptr(test_errors::DbError()) << "DbError";
    QTest::newRow("standard type") << std::make_exception_ptr(std::out_of_range("key")) << "out_of_range";
    QTest::newRow("template arguments") << std::make_exception_ptr(Wrapped<std::vector<int>>()) << "Error";
    QTest::newRow("81 characters")
        << std::make_exception_ptr(ErrorNameOfEightyOneCharactersWhichIsOneMoreThanTheDiagnosticLogAllowsForATypeXYY())
        << "Error";
    QTest::newRow("80 characters")
        << std::make_exception_ptr(ErrorNameOfExactlyEightyCharactersWhichIsTheMostTheDiagnosticLogAllowsForATypeXZ())
        << "ErrorNameOfExactlyEightyCharactersWhichIsTheMostTheDiagnosticLogAllowsForATypeXZ";
    // A thrown int has no std::exception base and no what(), yet its type is still named.
    QTest::newRow("not a std::exception") << std::make_exception_ptr(42) << "int";
    // std::string is itself a template instantiation, so it falls back like the vector row, and
    // the thrown text stays out.
    QTest::newRow("text thrown") << std::make_exception_ptr(std::string("secret")) << "Error";
    QTest::newRow("null") << std::exception_ptr() << "Error";
}

void DiagnosticSafeFieldsTest::errorTypeOfException() {
    QFETCH(std::exception_ptr, error);
    QFETCH(QString, expected);
    QCOMPARE(diagnostic_safe::errorType(error), expected);
}

void DiagnosticSafeFieldsTest::codeLocations_data() {
    QTest::addColumn<DiagnosticCodeFrame>("input");
    QTest::addColumn<QStringList>("expected");
    const QString root = QString::fromStdString(repoRoot());
    QTest::newRow("own file, absolute") << frame(root + "core/service/case_store.cpp", 123)
                                        << QStringList{"core/service/case_store.cpp:123"};
    QTest::newRow("own file, relative, with column") << frame("ui/pages/mine_page.cpp", 7, 12)
                                                     << QStringList{"ui/pages/mine_page.cpp:7:12"};
    // The same kind of absolute path with backslashes must still be matched to the repository root
    // and come out with forward slashes.
    QTest::newRow("windows separators") << frame(QString(root + "core/model/setting.h").replace('/', '\\'), 9)
                                        << QStringList{"core/model/setting.h:9"};
    QTest::newRow("diagnostics module skipped")
        << frame(root + "core/service/diagnostics/diagnostic_log.cpp", 50) << QStringList{};
    // Everything up to and including src/ gives way to qt/, so the build folder and the Qt version
    // in it stay out of the result.
    QTest::newRow("qt source") << frame("/build/qt6-base-6.4.2/src/corelib/kernel/qobject.cpp", 3)
                               << QStringList{"qt/corelib/kernel/qobject.cpp:3"};
    QTest::newRow("system header") << frame("/usr/include/c++/12/bits/stl_vector.h", 1000) << QStringList{};
    QTest::newRow("other library") << frame("/home/me/lib/other.cpp", 10) << QStringList{};
    QTest::newRow("outside the known folders") << frame("build-diag/moc_x.cpp", 4) << QStringList{};
    QTest::newRow("blank in path") << frame("core/my file.cpp", 3) << QStringList{};
    QTest::newRow("non-ascii path") << frame(QString::fromUtf8("core/案例.cpp"), 3) << QStringList{};
    QTest::newRow("not a source file") << frame("core/notes.txt", 3) << QStringList{};
    QTest::newRow("no line") << frame("core/a.cpp", 0) << QStringList{};
    // The 240 counts only the repeated letter: the whole path is 5 + 240 + 4 = 249 characters long
    // and still passes.
    QTest::newRow("240-character path") << frame("core/" + QString(240, 'a') + ".cpp", 1)
                                        << QStringList{"core/" + QString(240, 'a') + ".cpp:1"};
    QTest::newRow("241-character path") << frame("core/" + QString(241, 'a') + ".cpp", 1) << QStringList{};
}

void DiagnosticSafeFieldsTest::codeLocations() {
    QFETCH(DiagnosticCodeFrame, input);
    QFETCH(QStringList, expected);
    // One frame goes in at a time, so an empty list means that this very frame was rejected.
    QCOMPARE(diagnostic_safe::codeLocations({input}), expected);
}

void DiagnosticSafeFieldsTest::codeLocationsKeepTheFirstSixteen() {
    QList<DiagnosticCodeFrame> frames;
    frames.append(frame("core/service/diagnostics/app_diagnostics.cpp", 1));
    for (int i = 1; i <= 20; ++i) frames.append(frame("core/a.cpp", i));
    const QStringList locations = diagnostic_safe::codeLocations(frames);
    QCOMPARE(locations.size(), 16);
    QCOMPARE(locations.first(), "core/a.cpp:1");
    QCOMPARE(locations.last(), "core/a.cpp:16");
}

void DiagnosticSafeFieldsTest::versionText_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "1.2.3+45_rc-1" << "1.2.3+45_rc-1";
    QTest::newRow("blank") << "1.2 beta" << "unknown";
    QTest::newRow("slash") << "1/2" << "unknown";
    QTest::newRow("empty") << "" << "unknown";
    QTest::newRow("64 characters") << QString(64, 'a') << QString(64, 'a');
    QTest::newRow("65 characters") << QString(65, 'a') << "unknown";
    // A trailing newline has to be refused too; a regular expression that merely ends in $ can let
    // one through.
    QTest::newRow("line break") << "1.4.0\n" << "unknown";
}

void DiagnosticSafeFieldsTest::versionText() {
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(diagnostic_safe::versionText(input), expected);
}

void DiagnosticSafeFieldsTest::osVersion_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");  // null: none
    // The first number with its dotted parts is taken and the rest ignored: 12, not the 6.1.0
    // after it.
    QTest::newRow("debian") << "12 6.1.0-18-amd64" << "12";
    QTest::newRow("windows text") << "\"Windows 10 Pro\" 10.0 (Build 19045)" << "10";
    // 6.1.0.5.9 has five groups; the fifth is cut off instead of the whole text being refused.
    QTest::newRow("four groups at most") << "Linux 6.1.0.5.9-x" << "6.1.0.5";
    // Has to be QString() and not an empty literal, because the test tells "no value" from "empty
    // text" with isNull().
    QTest::newRow("no digits") << "unknown" << QString();
}

void DiagnosticSafeFieldsTest::osVersion() {
    QFETCH(QString, input);
    QFETCH(QString, expected);
    const std::optional<QString> version = diagnostic_safe::osVersion(input);
    QCOMPARE(version.has_value(), !expected.isNull());
    // Without the guard, a row that expects no value would dereference an empty optional.
    if (version) QCOMPARE(*version, expected);
}

QIWU_TEST_GUILESS_MAIN(DiagnosticSafeFieldsTest)
#include "diagnostic_safe_fields_test.moc"
