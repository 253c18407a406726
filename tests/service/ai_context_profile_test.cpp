// Token budgets per model route: the precedence of configured, remembered
// and built-in windows, the two input budgets, how long a model list's
// limits are trusted, and what a model list leaves behind.
#include "service/ai_context_profile.h"
#include "utils/json_util.h"

#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"
#include <cmath>
#include <limits>

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

using Opt = std::optional<qint64>;

// Only the provider id "deepseek" gets a reasoning effort, low; the rest leave it unspecified.
AiModelConfig cfg(const QString& provider, const QString& base, const QString& model, Opt window = std::nullopt) {
    return AiModelConfig(provider, base, model, window,
                         provider == u"deepseek" ? AiReasoningEffort::low : AiReasoningEffort::unspecified);
}

// Passed in as the current time, so ages are exact and do not depend on the clock.
const QDateTime kNow(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC);

}  // namespace

class AiContextProfileTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void budgets_data();
    void budgets();
    void routeAndKey();
    void rememberedLimitsExpireAfterSevenDays_data();
    void rememberedLimitsExpireAfterSevenDays();
    void modelListEntries();
    void positive_data();
    void positive();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Preferences> m_prefs;
};

// Runs before every data row, so limits remembered for one row cannot leak into another that uses
// the same route.
void AiContextProfileTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_prefs = std::make_unique<Preferences>(m_dir->filePath(u"preferences.json"_s));
}

// The window rows follow one sum: window minus output tokens minus a reserve gives the hard input
// budget, and a share of that is the compression budget. The share is three quarters in the rows
// around 200000 and below, and one half in those with a window of 1000000 or more.
void AiContextProfileTest::budgets_data() {
    QTest::addColumn<AiModelConfig>("config");
    QTest::addColumn<QByteArray>("remembered");  // a model-list entry for the config's model, or empty
    QTest::addColumn<Opt>("window");
    QTest::addColumn<qint64>("output");
    QTest::addColumn<Opt>("hard");
    QTest::addColumn<qint64>("compression");
    QTest::addColumn<QString>("source");
    const QString custom = u"https://x.com/v1"_s;
    // 200000 - 16384 - 1024 = 182592, and three quarters of that is 136944.
    QTest::newRow("configured 200000") << cfg(u"custom"_s, custom, u"m"_s, 200000) << QByteArray() << Opt(200000)
                                       << qint64(16384) << Opt(182592) << qint64(136944) << u"configured"_s;
    // The reported output limit of 64000 does not raise the output budget, which stays at 8192:
    // 200000 - 8192 - 1024 = 190784.
    QTest::newRow("anthropic remembered window and output limit")
        << cfg(u"anthropic"_s, u"https://api.anthropic.com"_s, u"m"_s)
        << QByteArray(R"({"id":"m","context_window":200000,"max_output_tokens":64000})") << Opt(200000)
        << qint64(8192) << Opt(190784) << qint64(143088) << u"catalog"_s;
    QTest::newRow("deepseek official built in")
        << cfg(u"deepseek"_s, u"https://api.deepseek.com"_s, u"deepseek-v4-pro"_s) << QByteArray() << Opt(1000000)
        << qint64(16384) << Opt(982592) << qint64(491296) << u"builtin"_s;
    // The provider id is "custom" here, so the built-in window depends on the address and model,
    // not on the provider.
    QTest::newRow("deepseek official /v1 built in")
        << cfg(u"custom"_s, u"https://api.deepseek.com/v1"_s, u"deepseek-flash"_s) << QByteArray() << Opt(1000000)
        << qint64(16384) << Opt(982592) << qint64(491296) << u"builtin"_s;
    // The reverse case: the deepseek provider at another address gets no built-in window, hence no
    // hard budget and the fixed compression budget of 96000.
    QTest::newRow("deepseek model elsewhere")
        << cfg(u"deepseek"_s, u"https://proxy.example.com"_s, u"deepseek-v4-pro"_s) << QByteArray() << Opt()
        << qint64(16384) << Opt() << qint64(96000) << u"default"_s;
    // An input limit already excludes output, so only the reserve comes off: 30000 - 1024 = 28976.
    // The window itself stays unknown.
    QTest::newRow("remembered input limit only") << cfg(u"custom"_s, custom, u"m"_s)
                                                 << QByteArray(R"({"id":"m","max_input_tokens":30000})") << Opt()
                                                 << qint64(16384) << Opt(28976) << qint64(21732) << u"catalog"_s;
    // Output shrinks to a quarter, 1024 / 4 = 256, and of the remaining 768 the reserve takes 38
    // instead of 1024, leaving 730. Three quarters of 730 is 547.5, rounded down.
    QTest::newRow("smallest window") << cfg(u"custom"_s, custom, u"m"_s, 1024) << QByteArray() << Opt(1024)
                                     << qint64(256) << Opt(730) << qint64(547) << u"configured"_s;
    // Limits combine field by field: the window is the configured one, yet the remembered output
    // limit of 4096 still lowers the output budget.
    QTest::newRow("remembered output limit under a configured window")
        << cfg(u"custom"_s, custom, u"m"_s, 200000) << QByteArray(R"({"id":"m","max_output_tokens":4096})")
        << Opt(200000) << qint64(4096) << Opt(194880) << qint64(146160) << u"configured"_s;
    // The window would allow 1048576 - 16384 - 1024 = 1031168, the input limit only 100000 - 1024
    // = 98976, so the latter wins. The share is still one half, in line with the large window.
    QTest::newRow("window and input limit take the smaller")
        << cfg(u"custom"_s, custom, u"m"_s)
        << QByteArray(R"({"id":"m","context_length":1048576,"max_input_tokens":100000})") << Opt(1048576)
        << qint64(16384) << Opt(98976) << qint64(49488) << u"catalog"_s;
    // The source names where the window came from, so it stays "builtin" although the output
    // budget of 8000 was remembered.
    QTest::newRow("a remembered output limit alone is no window")
        << cfg(u"deepseek"_s, u"https://api.deepseek.com"_s, u"deepseek-flash"_s)
        << QByteArray(R"({"id":"deepseek-flash","max_output_tokens":8000})") << Opt(1000000) << qint64(8000)
        << Opt(990976) << qint64(495488) << u"builtin"_s;
}

void AiContextProfileTest::budgets() {
    QFETCH(AiModelConfig, config);
    QFETCH(QByteArray, remembered);
    QFETCH(Opt, window);
    QFETCH(qint64, output);
    QFETCH(Opt, hard);
    QFETCH(qint64, compression);
    QFETCH(QString, source);
    // Remembering and loading use the same config and the same time, so the entry has age zero.
    if (!remembered.isEmpty())
        AiContextProfile::rememberCatalog(config, OrderedJson::array({OrderedJson::parse(remembered.toStdString())}),
                                          *m_prefs, kNow);
    const AiContextProfile p = AiContextProfile::load(config, *m_prefs, kNow);
    QCOMPARE(p.contextWindow, window);
    QCOMPARE(p.outputTokens, output);
    QCOMPARE(p.hardInputTokens(), hard);
    QCOMPARE(p.compressionTokens(), compression);
    QCOMPARE(p.source, source);
}

// A route is protocol, base address and model joined by bars. The slash and spaces in the input
// must vanish first, or the same model would get two keys.
void AiContextProfileTest::routeAndKey() {
    const AiModelConfig c = cfg(u"deepseek"_s, u"https://api.deepseek.com/"_s, u" deepseek-flash "_s);
    QCOMPARE(AiContextProfile::route(c), u"openai|https://api.deepseek.com|deepseek-flash"_s);
    QCOMPARE(AiContextProfile::route(cfg(u"gemini"_s, u"https://generativelanguage.googleapis.com/v1beta"_s, u"g"_s)),
             u"gemini|https://generativelanguage.googleapis.com/v1beta|g"_s);
    // The key holds a hash of the route, so changing how a route is written orphans the limits
    // already remembered.
    QCOMPARE(AiContextProfile::preferenceKey(c),
             u"vek.ai.context.v1."_s + json_util::sha256Hex(QByteArray("openai|https://api.deepseek.com|deepseek-flash")));
    // This address must raise the error instead of producing a key.
    QVERIFY_THROWS_EXCEPTION(AiConfigFormatError, AiContextProfile::route(cfg(u"custom"_s, u"http://x"_s, u"m"_s)));
}

void AiContextProfileTest::rememberedLimitsExpireAfterSevenDays_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("used");
    // Builds a stored value of the given age in seconds; a negative age lies in the future.
    const auto at = [](qint64 secondsAgo) {
        return uR"({"at":"%1","contextWindow":65536})"_s.arg(kNow.addSecs(-secondsAgo).toString(Qt::ISODateWithMs));
    };
    QTest::newRow("6 days 23 hours") << at((6 * 24 + 23) * 3600) << true;
    // The limit is exclusive: at exactly seven days the value is already ignored.
    QTest::newRow("7 days") << at(7 * 24 * 3600) << false;
    QTest::newRow("in the future") << at(-3600) << true;
    // 18:00 at +08:00 is 10:00 UTC, two hours before kNow. Comparing the clock digits without the
    // offset would put it in the future.
    QTest::newRow("offset time") << uR"({"at":"2025-03-01T18:00:00+08:00","contextWindow":65536})"_s << true;
    QTest::newRow("at not a time") << uR"({"at":"yesterday","contextWindow":65536})"_s << false;
    QTest::newRow("no at") << uR"({"contextWindow":65536})"_s << false;
    QTest::newRow("not JSON") << u"{contextWindow"_s << false;
}

void AiContextProfileTest::rememberedLimitsExpireAfterSevenDays() {
    QFETCH(QString, stored);
    QFETCH(bool, used);
    const AiModelConfig c = cfg(u"custom"_s, u"https://x.com/v1"_s, u"m"_s);
    // Written straight to the preference, past rememberCatalog(), so that values it would not
    // write can be tested too. Unreadable ones must read as nothing remembered, without an error.
    QVERIFY(m_prefs->setString(AiContextProfile::preferenceKey(c), stored));
    QCOMPARE(AiContextProfile::load(c, *m_prefs, kNow).contextWindow, used ? Opt(65536) : Opt());
}

// What a model list leaves: one preference per model route, only the limits
// it reported, the model named without "models/".
void AiContextProfileTest::modelListEntries() {
    const AiModelConfig list = cfg(u"custom"_s, u"https://x.com/v1"_s, u"model"_s);
    // Only the first two entries leave something. The others report no limit, have a space in the
    // id, have nothing after "models/", give the limit as text, or are not objects; they are
    // skipped without stopping the rest.
    const OrderedJson entries = OrderedJson::parse(R"([
        {"id": "models/gemini-pro-latest", "inputTokenLimit": 1048576, "outputTokenLimit": 65536},
        {"id": null, "name": "named", "context_length": null, "context_window": 32768},
        {"id": "no-limits", "owned_by": "x"},
        {"id": "with space", "context_length": 4096},
        {"id": "models/", "context_length": 4096},
        {"id": "text", "context_length": "128000"},
        "not an object"
    ])");
    const int before = m_prefs->keys().size();
    AiContextProfile::rememberCatalog(list, entries, *m_prefs, kNow);
    QCOMPARE(m_prefs->keys().size(), before + 2);

    const QString gemini = *m_prefs->getString(
        AiContextProfile::preferenceKey(cfg(u"custom"_s, u"https://x.com/v1"_s, u"gemini-pro-latest"_s)));
    // The window was not reported, so its key is missing rather than null.
    QCOMPARE(gemini, uR"({"at":"2025-03-01T12:00:00.000Z","inputLimit":1048576,"outputLimit":65536})"_s);
    const AiContextProfile g =
        AiContextProfile::load(cfg(u"custom"_s, u"https://x.com/v1"_s, u"gemini-pro-latest"_s), *m_prefs, kNow);
    QCOMPARE(g.contextWindow, Opt());
    QCOMPARE(g.inputLimit, Opt(1048576));
    // A null `id` falls through to `name`, and a null `context_length` to `context_window`.
    QCOMPARE(AiContextProfile::load(cfg(u"custom"_s, u"https://x.com/v1"_s, u"named"_s), *m_prefs, kNow).contextWindow,
             Opt(32768));

    // The parent folder does not exist, so the write fails, and the caller is told through an
    // exception.
    Preferences unwritable(m_dir->filePath(u"missing/preferences.json"_s));
    QVERIFY_THROWS_EXCEPTION(AiContextStoreError, AiContextProfile::rememberCatalog(list, entries, unwritable, kNow));
}

// Fractions are cut off before the test for being positive, so 2.9 gives 2 and 0.5 gives nothing.
// The largest accepted value is 2^50.
void AiContextProfileTest::positive_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<Opt>("value");
    QTest::newRow("2.9") << QByteArray("2.9") << Opt(2);
    QTest::newRow("1") << QByteArray("1") << Opt(1);
    QTest::newRow("0.5") << QByteArray("0.5") << Opt();
    QTest::newRow("0") << QByteArray("0") << Opt();
    QTest::newRow("-3") << QByteArray("-3") << Opt();
    QTest::newRow("text") << QByteArray("\"128000\"") << Opt();
    QTest::newRow("true") << QByteArray("true") << Opt();
    QTest::newRow("null") << QByteArray("null") << Opt();
    QTest::newRow("2^50") << QByteArray("1125899906842624") << Opt(1125899906842624);
    QTest::newRow("2^50 + 1") << QByteArray("1125899906842625") << Opt();
    // Too large for qint64, where a plain conversion would turn it into -1.
    QTest::newRow("2^64 - 1") << QByteArray("18446744073709551615") << Opt();
    QTest::newRow("1e300") << QByteArray("1e300") << Opt();
}

void AiContextProfileTest::positive() {
    QFETCH(QByteArray, json);
    QFETCH(Opt, value);
    QCOMPARE(AiContextProfile::positive(OrderedJson::parse(json.toStdString())), value);
    // JSON text cannot express infinity or NaN, so these two are built directly; they are checked
    // again on every row.
    QCOMPARE(AiContextProfile::positive(OrderedJson(std::numeric_limits<double>::infinity())), Opt());
    QCOMPARE(AiContextProfile::positive(OrderedJson(std::nan(""))), Opt());
}

QIWU_TEST_GUILESS_MAIN(AiContextProfileTest)
#include "ai_context_profile_test.moc"
