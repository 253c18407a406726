// The colour-mode write of the settings page and the version text of the
// mine page.
#include "providers/app_provider.h"

#include "model/setting.h"
#include "providers/isar_provider.h"
#include "service/diagnostics/diagnostic_memory_sink.h"
#include "service/isar_database.h"
#include "support/test_env.h"
#include "utils/json_util.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

using DbPtr = std::shared_ptr<ObjectDatabase>;

// Follows a colour-mode choice from updateThemeProvider into the settings rows and back out
// through the watched themeProvider, and checks the version text with and without package
// information given by the test. A diagnostic sink in memory counts the transactions, so a second
// choice of the same mode can be seen to write again. Each test has its own temporary root and
// starts with no database remembered as open.
class AppProviderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void choosingAModeTwiceWritesTwiceAndKeepsOneRow();
    void versionTextOfThePackage();

private:
    std::unique_ptr<test::TempAppEnv> m_env;
};

void AppProviderTest::init() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env = std::make_unique<test::TempAppEnv>();
}

void AppProviderTest::cleanup() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env.reset();
}

void AppProviderTest::choosingAModeTwiceWritesTwiceAndKeepsOneRow() {
    DiagnosticMemorySink sink;
    // Installed before the container exists, so the transaction of the database's opening is
    // recorded too and can be counted apart.
    DiagnosticLog::setInstance(sink.log());
    ProviderContainer c;
    QObject view;
    c.watch(themeProvider, &view, [](const AsyncValue<int>&) {});
    // -1 is no value the test stores, so a provider that is still loading cannot pass for mode 0.
    QTRY_COMPARE(c.read(themeProvider).valueOr(-1), 0);
    const DbPtr db = c.read(isarClientProvider).value();
    // Reads the rows from the database itself, so the checks do not depend on what the providers
    // hold.
    auto themeRows = [&] { return settings(*db).where(SettingQueryFilter::keyEqualTo(u"theme"_s)).findAll(); };
    // The opening's own write (the database's instance id) comes before them.
    const qsizetype opening = sink.records("transaction_entered").size();

    QList<qint64> ids;
    for (int round = 0; round < 2; ++round) {
        // Refreshing runs the write again for the same argument; merely reading it in the second
        // round could return the finished result of the first.
        c.refresh(updateThemeProvider(2));
        QTRY_COMPARE(c.read(updateThemeProvider(2)).valueOr(-1), 2);
        const QList<Setting> rows = themeRows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().intValue, std::optional<qint64>(2));
        // The ids tell a replaced row from an untouched one: mode and row count are the same after
        // both rounds, but the second id must be higher.
        ids << rows.first().id;
        QTRY_COMPARE(c.read(themeProvider).valueOr(-1), 2);
    }
    // Each choice stored a new row that replaced the one before.
    QVERIFY(ids.at(1) > ids.at(0));
    // Both writes ran in the traced transaction.
    QTRY_COMPARE(sink.records("transaction_entered").size(), opening + 2);

    c.refresh(updateThemeProvider(1));
    QTRY_COMPARE(c.read(themeProvider).valueOr(-1), 1);
    QCOMPARE(themeRows().size(), 1);
    // The log must let go of the sink before this function ends, since the sink is a local object.
    DiagnosticLog::setInstance(nullptr);
}

void AppProviderTest::versionTextOfThePackage() {
    ProviderContainer c;
    QObject view;
    c.watch(appVersionProvider, &view, [](const AsyncValue<QString>&) {});
    // Without a version set on the application, the build's own, and build 1.
    QTRY_COMPARE(c.read(appVersionProvider).valueOr(QString()), QStringLiteral(QIWU_VERSION) + u"(1)"_s);

    // The text is the version followed by the build number in brackets, so 1.4.0 and 27 give
    // "1.4.0(27)".
    ProviderContainer overridden({packageInfoProvider.overrideWith(
        [](const Ref&) { return QtFuture::makeReadyFuture(PackageInfo{u"1.4.0"_s, u"27"_s}); })});
    overridden.watch(appVersionProvider, &view, [](const AsyncValue<QString>&) {});
    QTRY_COMPARE(overridden.read(appVersionProvider).valueOr(QString()), u"1.4.0(27)"_s);
}

QIWU_TEST_MAIN(AppProviderTest)
#include "app_provider_test.moc"
