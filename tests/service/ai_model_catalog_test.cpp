// The provider's model list against the fake provider over TLS: ids sorted
// and without duplicates, the request each protocol needs, the failures and
// their sentences, and the limits a list leaves behind for its routes.
#include "service/ai_model_catalog.h"

#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"

#include "service/ai_context_profile.h"
#include "service/ai_model_catalog_internal.h"
#include "support/fake_model.h"
#include "support/fake_model_server.h"
#include "support/request_outcome.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Upper limit for waiting on a future. The wait ends as soon as the fetch does, so only a hanging
// fetch costs the full minute. It is shorter than the default 120 s of fetch, so such a test fails
// before the fetch gives up by itself.
constexpr int kCatalogWaitMs = 60000;

// Listing does not depend on a chosen model, so the model ID is only a filler.
AiModelConfig catalogConfig(const QString& provider, const QString& base) {
    return AiModelConfig(provider, base, u"unused"_s, std::nullopt, AiReasoningEffort::unspecified).validated();
}

// Turns the scripted answer into a path of the fake server. The base address returned is therefore
// all that a test needs to pass on to get this status and body.
QString listing(const QString& fake, int status, const QByteArray& body) {
    FakeScript s;
    s.status = status;
    s.headers = {{"Content-Type", "application/json"}};
    s.chunks = {body};
    return fake + s.path() + u"/v1"_s;
}

}  // namespace

// Each test starts a fetch, waits in the event loop until the future is finished, and then looks
// at its outcome. The preferences are real files in a temporary directory, because a fetch also
// stores model limits there.
class AiModelCatalogTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test and every data row, so limits remembered by one row cannot reach the
    // next.
    void init();
    void answers_data();
    void answers();
    void eachProtocolAsksItsWay_data();
    void eachProtocolAsksItsWay();
    void limitsRememberedPerModel();
    void geminiOffersOnlyGenerators();
    void noAnswerWithinTheLimit();
    void clientClosedWhenTheFetchEnds();

private:
    QFuture<QStringList> fetch(const AiModelConfig& config, AiModelCatalog::ClientFactory factory = nullptr,
                               std::chrono::milliseconds timeout = 120s);

    // Declared before m_prefs so that it is destroyed after it, and the directory outlasts the
    // preferences that point into it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Preferences> m_prefs;
};

void AiModelCatalogTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_prefs = std::make_unique<Preferences>(m_dir->filePath(u"preferences.json"_s));
}

// The catalog is a local object and is gone when this returns, while the fetch may still be
// running. The tests thus also rely on a fetch not needing its catalog. They wait for the future
// to finish before they replace m_prefs.
QFuture<QStringList> AiModelCatalogTest::fetch(const AiModelConfig& config, AiModelCatalog::ClientFactory factory,
                                               std::chrono::milliseconds timeout) {
    // Tests that do not care about the client pass nothing and get an ordinary one.
    if (!factory) factory = [] { return AiHttpClient::create(); };
    const AiModelCatalog catalog(factory, timeout, *m_prefs);
    return catalog.fetch(config, u"sk-test"_s);
}

void AiModelCatalogTest::answers_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("ids");  // empty: fails with `message`
    QTest::addColumn<QString>("message");
    const QString unreadable = u"无法获取模型列表，可使用预设或手动填写模型 ID。"_s;
    QTest::newRow("sorted without duplicates") << 200 << QByteArray(R"({"data":[{"id":"b"},{"id":"a"},{"id":"b"}]})")
                                               << QStringList{u"a"_s, u"b"_s} << QString();
    // The order is by code value, B (66), a (97), b (98), then 中, and not by a locale, which would
    // usually put a before B.
    QTest::newRow("by character codes")
        << 200 << QByteArray(R"({"data":[{"id":"b"},{"id":"中"},{"id":"B"},{"id":"a"}]})")
        << QStringList{u"B"_s, u"a"_s, u"b"_s, u"中"_s} << QString();
    // The name stands in for a missing or null ID, and the "models/" prefix is cut off. "models/x"
    // gives x, the null ID gives y, the bare string is skipped, and "models/" is dropped because
    // nothing remains of it.
    QTest::newRow("name, prefix, non-objects and empty ids")
        << 200 << QByteArray(R"({"data":[{"name":"models/x"},{"id":null,"name":"y"},"z",{"id":"models/"}]})")
        << QStringList{u"x"_s, u"y"_s} << QString();
    QTest::newRow("models when data is null") << 200 << QByteArray(R"({"data":null,"models":[{"id":"m"}]})")
                                              << QStringList{u"m"_s} << QString();
    // A readable but empty list is a failure too, with a sentence of its own.
    QTest::newRow("empty list") << 200 << QByteArray(R"({"data":[]})") << QStringList()
                                << u"未获取到模型，请手动填写模型 ID。"_s;
    QTest::newRow("not JSON") << 200 << QByteArray("<html>gateway</html>") << QStringList() << unreadable;
    QTest::newRow("not an object") << 200 << QByteArray(R"([{"id":"a"}])") << QStringList() << unreadable;
    QTest::newRow("no list") << 200 << QByteArray(R"({"data":{"id":"a"}})") << QStringList() << unreadable;
    // Unlike a null ID or an entry that is no object, an ID of the wrong type rejects the whole
    // list, including the good entry before it.
    QTest::newRow("id not text") << 200 << QByteArray(R"({"data":[{"id":"a"},{"id":5}]})") << QStringList()
                                 << unreadable;
    // The byte FF cannot occur in UTF-8. A raw string literal would not turn the escape into that
    // byte, so this one is written with ordinary quotes.
    QTest::newRow("malformed UTF-8") << 200 << QByteArray("{\"data\":[{\"id\":\"a\xff\"}]}") << QStringList()
                                     << unreadable;
    // The user sees the program's own sentence, not the provider's "bad key".
    QTest::newRow("401") << 401 << QByteArray(R"({"error":{"message":"bad key"}})") << QStringList()
                         << u"API Key 无效或没有模型权限，请检查配置。"_s;
    QTest::newRow("503") << 503 << QByteArray() << QStringList() << u"模型服务暂时不可用，请稍后重试。"_s;
}

void AiModelCatalogTest::answers() {
    QIWU_FAKE_MODEL_URL_OR_SKIP(fake);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, ids);
    QFETCH(QString, message);
    const auto f = fetch(catalogConfig(u"custom"_s, listing(fake, status, body)));
    QTRY_VERIFY_WITH_TIMEOUT(f.isFinished(), kCatalogWaitMs);
    if (!ids.isEmpty()) {
        // The outcome is compared first because result() throws again whatever the fetch failed
        // with.
        QCOMPARE(outcomeOf(f).kind, u"ok"_s);
        QCOMPARE(f.result(), ids);
    } else {
        QCOMPARE(outcomeOf(f).message, message);
    }
}

void AiModelCatalogTest::eachProtocolAsksItsWay_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("ids");
    // The fake's "ok" lists answer only a request with the protocol's key
    // header; Anthropic's also needs "/v1/models" and its version header.
    QTest::newRow("anthropic") << u"anthropic"_s << u"/ok"_s
                               << QStringList{u"claude-opus-4-6"_s, u"claude-sonnet-4-6"_s};
    // Here the base address already contains "/v1", whereas the row above leaves it out and
    // depends on the catalog to add it.
    QTest::newRow("openai-compatible") << u"kimi"_s << u"/ok/v1"_s << QStringList{u"fake-chat"_s, u"fake-chat-mini"_s};
}

void AiModelCatalogTest::eachProtocolAsksItsWay() {
    QIWU_FAKE_MODEL_URL_OR_SKIP(fake);
    QFETCH(QString, provider);
    QFETCH(QString, path);
    QFETCH(QStringList, ids);
    const auto f = fetch(catalogConfig(provider, fake + path));
    QTRY_VERIFY_WITH_TIMEOUT(f.isFinished(), kCatalogWaitMs);
    // Comparing the message with an empty one prints the actual refusal when the fetch fails,
    // before result() could throw.
    QCOMPARE(outcomeOf(f).message, QString());
    QCOMPARE(f.result(), ids);
}

// An entry's window is kept for its own route; a preference store that cannot
// keep it does not cost the user the list.
void AiModelCatalogTest::limitsRememberedPerModel() {
    QIWU_FAKE_MODEL_URL_OR_SKIP(fake);
    // Only m1 states a window. m2 is there to show that the value does not spread to its
    // neighbour.
    const AiModelConfig list =
        catalogConfig(u"custom"_s, listing(fake, 200, R"({"data":[{"id":"m1","context_length":65536},{"id":"m2"}]})"));
    const auto f = fetch(list);
    QTRY_VERIFY_WITH_TIMEOUT(f.isFinished(), kCatalogWaitMs);
    QCOMPARE(f.result(), QStringList({u"m1"_s, u"m2"_s}));
    // Rebuilds the route a user would get by choosing a listed model: same provider and base
    // address, other model ID. Using the address from the validated list configuration keeps both
    // sides identical.
    const auto route = [&](const QString& model) {
        return AiModelConfig(u"custom"_s, list.baseUrl(), model, std::nullopt, AiReasoningEffort::unspecified);
    };
    QCOMPARE(AiContextProfile::load(route(u"m1"_s), *m_prefs).contextWindow, std::optional<qint64>(65536));
    QCOMPARE(AiContextProfile::load(route(u"m2"_s), *m_prefs).contextWindow, std::nullopt);

    // The directory "missing" is not created, so the limits have no place to be written.
    m_prefs = std::make_unique<Preferences>(m_dir->filePath(u"missing/preferences.json"_s));
    const auto unstored = fetch(list);
    QTRY_VERIFY_WITH_TIMEOUT(unstored.isFinished(), kCatalogWaitMs);
    QCOMPARE(outcomeOf(unstored).kind, u"ok"_s);
}

// Gemini lists embedding models too; only the ones that generate content are
// offered. (Read directly: the Gemini preset only ever asks Google.)
void AiModelCatalogTest::geminiOffersOnlyGenerators() {
    // The preset is taken by position, and the next line stops the test if the presets have been
    // reordered.
    const AiModelConfig gemini = aiProviderPresets()[7].defaultConfig().validated();
    QCOMPARE(gemini.providerId(), u"gemini"_s);
    // One entry generates content, one only embeds, and the last names no methods at all. An entry
    // without methods is left out as well.
    const QByteArray body = R"({"models":[
        {"name":"models/gemini-pro-latest","supportedGenerationMethods":["generateContent","countTokens"],
         "inputTokenLimit":1048576,"outputTokenLimit":65536},
        {"name":"models/text-embedding-004","supportedGenerationMethods":["embedContent"]},
        {"name":"models/aqa"}]})";
    QCOMPARE(ai_model_catalog_detail::modelIds(gemini, body, *m_prefs), QStringList{u"gemini-pro-latest"_s});
    const AiContextProfile p = AiContextProfile::load(
        AiModelConfig(u"gemini"_s, gemini.baseUrl(), u"gemini-pro-latest"_s, std::nullopt,
                      AiReasoningEffort::unspecified),
        *m_prefs);
    // The input limit is kept as such and is not taken for the whole context window, which stays
    // unset.
    QCOMPARE(p.inputLimit, std::optional<qint64>(1048576));
    QCOMPARE(p.contextWindow, std::nullopt);
}

void AiModelCatalogTest::noAnswerWithinTheLimit() {
    QIWU_FAKE_MODEL_URL_OR_SKIP(fake);
    // The limit is cut to 200 ms to keep the test short. Running out of time must count as
    // transient, not as a faulty answer.
    const auto f = fetch(catalogConfig(u"custom"_s, fake + u"/stall/v1"_s), nullptr, 200ms);
    QTRY_VERIFY_WITH_TIMEOUT(f.isFinished(), kCatalogWaitMs);
    QCOMPARE(outcomeOf(f).kind, u"transient"_s);
    QCOMPARE(outcomeOf(f).message, u"连接超时，请稍后重试。"_s);
}

void AiModelCatalogTest::clientClosedWhenTheFetchEnds() {
    QIWU_FAKE_MODEL_URL_OR_SKIP(fake);
    // Both endings are tried, since the client has to be closed after a refused request as well as
    // after a good list.
    for (const int status : {200, 500}) {
        std::shared_ptr<AiHttpClient> client;
        const auto f = fetch(catalogConfig(u"custom"_s, listing(fake, status, R"({"data":[{"id":"a"}]})")), [&] {
            client = AiHttpClient::create();
            return client;
        });
        QTRY_VERIFY_WITH_TIMEOUT(f.isFinished(), kCatalogWaitMs);
        // The test holds its own reference, so the client can still be asked after the fetch has
        // let go of it. The null check covers a factory that was not called.
        QVERIFY(client && client->isClosed());
    }
}

QIWU_TEST_GUILESS_MAIN(AiModelCatalogTest)
#include "ai_model_catalog_test.moc"
