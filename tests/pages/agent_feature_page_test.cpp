// The pages the assistant opens by feature id: each id gives its page, any
// other id (letter case included) is refused, and a new bazi reading has a
// birth form of its own.
#include "pages/agent_feature_page.h"

#include "components/app_bar.h"
#include "components/bazi_input_widget.h"
#include "components/outlined_text_field.h"
#include "page_test_support.h"
#include "pages/bazi_page.h"
#include "providers/bazi_create_provider.h"
#include "providers/provider_container.h"
#include "service/ai_request_exception.h"
#include "service/isar_database.h"
#include "support/test_env.h"

#include <QLineEdit>
#include <QPointer>
#include <QtTest>

#include "support/test_registry.h"
#include <memory>

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

class AgentFeaturePageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Theme::apply(Theme::light()); }
    void init();
    void cleanup();

    void eachFeatureOpensItsPage_data();
    void eachFeatureOpensItsPage();
    void otherIdsAreRefused_data();
    void otherIdsAreRefused();
    void newBaziPagesHaveTheirOwnBirthForm();

private:
    // Takes ownership of the page, which has no parent yet. For a refused id the exception passes
    // through to the caller and no widget is returned.
    std::unique_ptr<QWidget> build(const QString& id) {
        return std::unique_ptr<QWidget>(agent_feature_page::buildAgentFeaturePage(*m_container, id, m_dialogs));
    }

    // The environment is declared before the container so that, even without cleanup, the
    // container is destroyed first.
    std::unique_ptr<test::TempAppEnv> m_env;
    std::unique_ptr<ProviderContainer> m_container;
    test::FakeDialogs m_dialogs;
    QTemporaryDir m_shots;
};

// Open databases are forgotten before the new environment is made, so a test cannot be handed a
// database that belongs to an earlier environment.
void AgentFeaturePageTest::init() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env = std::make_unique<test::TempAppEnv>();
    m_container = std::make_unique<ProviderContainer>();
}

// Taken down in reverse order: the container and what it holds, then the open databases, and the
// environment they lived in last.
void AgentFeaturePageTest::cleanup() {
    m_container.reset();
    isar_database::forgetOpenDatabasesForTesting();
    m_env.reset();
}

void AgentFeaturePageTest::eachFeatureOpensItsPage_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("page");  // its class, or its object name
    QTest::newRow("liuyao_create") << u"liuyao_create"_s << u"qiwu::ui::LiuyaoPage"_s;
    QTest::newRow("bazi_create") << u"bazi_create"_s << u"qiwu::ui::BaziPage"_s;
    QTest::newRow("liuyao_cases") << u"liuyao_cases"_s << u"qiwu::ui::LiuyaoListPage"_s;
    QTest::newRow("bazi_cases") << u"bazi_cases"_s << u"qiwu::ui::BaziListPage"_s;
    QTest::newRow("books") << u"books"_s << u"qiwu::ui::BookLibraryPage"_s;
    QTest::newRow("settings") << u"settings"_s << u"qiwu::ui::SettingsPage"_s;
    QTest::newRow("ai_settings") << u"ai_settings"_s << u"aiSettingsPage"_s;
    QTest::newRow("mine") << u"mine"_s << u"qiwu::ui::MinePage"_s;
}

void AgentFeaturePageTest::eachFeatureOpensItsPage() {
    QFETCH(QString, id);
    QFETCH(QString, page);
    std::unique_ptr<QWidget> built = build(id);
    QVERIFY(built);
    // A page in a scope of its own is wrapped; the page itself is inside.
    auto is = [&](const QObject* o) {
        // className gives the exact class with its namespaces, not a base class. A page that has
        // no class name to go by, such as aiSettingsPage, is recognised by its object name.
        return QString::fromLatin1(o->metaObject()->className()) == page || o->objectName() == page;
    };
    // Looks at the widget itself and its direct children; a page nested deeper would not be found.
    const bool found = is(built.get()) || std::any_of(built->children().cbegin(), built->children().cend(), is);
    QVERIFY2(found, qPrintable(QString::fromLatin1(built->metaObject()->className())));
}

// Ids are compared as they stand, without folding letter case or trimming blanks.
void AgentFeaturePageTest::otherIdsAreRefused_data() {
    QTest::addColumn<QString>("id");
    QTest::newRow("wrong letter case") << u"Books"_s;
    QTest::newRow("unknown") << u"chat"_s;
    QTest::newRow("empty") << QString();
    QTest::newRow("padded") << u" mine"_s;
}

void AgentFeaturePageTest::otherIdsAreRefused() {
    QFETCH(QString, id);
    try {
        // Has to throw. If it returns, QFAIL ends the test, and an exception of another type is
        // not caught here.
        build(id);
        QFAIL("expected a refusal");
    } catch (const AiRequestException& e) {
        QCOMPARE(e.message(), u"暂不支持打开此功能。"_s);
    }
}

void AgentFeaturePageTest::newBaziPagesHaveTheirOwnBirthForm() {
    // The bazi tab's form holds a name the user typed.
    m_container->notifier(baziCreateProvider)->setName(u"甲"_s);

    std::unique_ptr<QWidget> first = build(u"bazi_create"_s);
    BaziPage* firstPage = first->findChild<BaziPage*>();
    QVERIFY(firstPage && firstPage->form() && firstPage->form()->input());
    QCOMPARE(firstPage->form()->input()->nameField()->findChild<QLineEdit*>()->text(), QString());
    // A reference into the first page's own scope. It dangles once first is reset, so it must not
    // be used after that.
    ProviderContainer& firstScope = firstPage->form()->container();
    QVERIFY(&firstScope != m_container.get());
    QVERIFY(!firstScope.read(baziCreateProvider).name);
    // The new form starts without a name but does have a creation time, so it is properly
    // initialised and not just blank.
    QVERIFY(firstScope.read(baziCreateProvider).createdAt.isValid());
    firstScope.notifier(baziCreateProvider)->setName(u"乙"_s);

    std::unique_ptr<QWidget> second = build(u"bazi_create"_s);
    BaziPage* secondPage = second->findChild<BaziPage*>();
    QVERIFY(secondPage && secondPage->form());
    QVERIFY(!secondPage->form()->container().read(baziCreateProvider).name);
    // Three forms exist at this point and none has leaked into another: the second page has no
    // name, the first has 乙 and the tab's has 甲.
    QCOMPARE(firstScope.read(baziCreateProvider).name, std::optional<QString>(u"乙"_s));
    QCOMPARE(m_container->read(baziCreateProvider).name, std::optional<QString>(u"甲"_s));

    // Closing a page discards its state; the others keep theirs.
    first.reset();
    QCOMPARE(m_container->read(baziCreateProvider).name, std::optional<QString>(u"甲"_s));
    QVERIFY(!secondPage->form()->container().read(baziCreateProvider).name);

    // Pushed as a route, the wrapped page fills it with its own app bar.
    test::PageWindow window(second.release(), {420, 760});
    QVERIFY(secondPage->appBar() && secondPage->appBar()->isVisible());
    test::grabInBothThemes(window.window, m_shots, u"agent_bazi_create"_s);
}

QIWU_TEST_MAIN(AgentFeaturePageTest)
#include "agent_feature_page_test.moc"
