// Provider presets, model settings and their validation: the canonical base
// address every key slot and budget route is derived from, the refusals with
// their sentences, the levels each provider accepts, and the stored JSON.
#include "model/ai_config.h"
#include "utils/json_util.h"

#include <QtTest>

#include "support/test_registry.h"
#include <functional>

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

using E = AiReasoningEffort;

const AiProviderPreset& presetOf(const QString& id) {
    return AiModelConfig(id, QString(), QString(), std::nullopt, E::unspecified).preset();
}

AiModelConfig config(const QString& provider, const QString& baseUrl, const QString& model = u"m"_s,
                     std::optional<qint64> window = std::nullopt, E effort = E::unspecified) {
    return AiModelConfig(provider, baseUrl, model, window, effort);
}

// The sentence of the format error `make` throws, or "" when it passes.
QString refusalOf(const std::function<void()>& make) {
    try {
        make();
    } catch (const AiConfigFormatError& e) {
        return e.message();
    }
    return QString();
}

const QString kAddress = u"接口地址须为 HTTPS 地址，不能包含密钥、查询参数或片段。"_s;
const QString kModel = u"请输入有效的模型 ID。"_s;
const QString kWindow = u"上下文容量至少为 1024 token。"_s;
const QString kGemini = u"Gemini 使用官方接口；兼容服务请使用自定义 Provider。"_s;

}  // namespace

class AiConfigTest : public QObject {
    Q_OBJECT
private slots:
    void presetTable();
    void baseAddress_data();
    void baseAddress();
    void modelAndWindow_data();
    void modelAndWindow();
    void effortsPerProvider_data();
    void effortsPerProvider();
    void refusalsComeInOrder();
    void unknownProviderIsAStateError();
    void configJson_data();
    void configJson();
    void storedConfigsAreChecked_data();
    void storedConfigsAreChecked();
    void settingsSelectAndRoundTrip();
};

// Nine presets in the settings page's order; every official address is its
// own canonical form, so a default config validates to itself.
void AiConfigTest::presetTable() {
    QStringList ids;
    for (const AiProviderPreset& p : aiProviderPresets()) {
        ids << p.id;
        if (p.id == u"custom") {
            QVERIFY(p.baseUrl.isEmpty() && p.models.isEmpty() && !p.apiKeyUrl);
            QCOMPARE(refusalOf([&] { p.defaultConfig().validated(); }), kModel);
            continue;
        }
        QVERIFY2(p.apiKeyUrl && p.apiKeyUrl->startsWith(u"https://"), qPrintable(p.id));
        QCOMPARE(p.defaultConfig().validated(), p.defaultConfig());
        QCOMPARE(p.supportedEfforts().first(), E::unspecified);
    }
    QCOMPARE(ids, QStringList({u"deepseek"_s, u"kimi"_s, u"minimax"_s, u"qwen"_s, u"zhipu"_s, u"openai"_s,
                               u"anthropic"_s, u"gemini"_s, u"custom"_s}));
    QCOMPARE(presetOf(u"anthropic"_s).protocol, AiProtocol::anthropic);
    QCOMPARE(presetOf(u"gemini"_s).protocol, AiProtocol::gemini);
    QCOMPARE(presetOf(u"qwen"_s).baseUrl, u"https://dashscope.aliyuncs.com/compatible-mode/v1"_s);
    QCOMPARE(presetOf(u"zhipu"_s).baseUrl, u"https://open.bigmodel.cn/api/paas/v4"_s);

    const AiModelConfig deepseek = presetOf(u"deepseek"_s).defaultConfig();
    QCOMPARE(deepseek.model(), u"deepseek-flash"_s);
    QCOMPARE(deepseek.reasoningEffort(), E::low);
    QVERIFY(!deepseek.contextWindow());
    QCOMPARE(presetOf(u"kimi"_s).defaultConfig().reasoningEffort(), E::unspecified);
}

void AiConfigTest::baseAddress_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("stored");  // empty: refused with `refusal`
    QTest::addColumn<QString>("refusal");
    const QString c = u"custom"_s;
    QTest::newRow("completions suffix and slash") << c << u"https://api.x.com/v1/chat/completions/"_s
                                                  << u"https://api.x.com/v1"_s << QString();
    QTest::newRow("trailing slashes") << c << u"https://api.x.com/v1///"_s << u"https://api.x.com/v1"_s << QString();
    QTest::newRow("origin only keeps no path") << c << u"https://api.x.com/"_s << u"https://api.x.com"_s << QString();
    QTest::newRow("stored address changed on the next read: doubled suffix")
        << c << u"https://x.com/chat/completions/chat/completions"_s << u"https://x.com"_s << QString();
    QTest::newRow("stored address changed on the next read: slash before suffix")
        << c << u"https://x.com/v1//chat/completions"_s << u"https://x.com/v1"_s << QString();
    QTest::newRow("blanks around") << c << u"  https://x.com/v1 \t"_s << u"https://x.com/v1"_s << QString();
    QTest::newRow("default port dropped") << c << u"https://x.com:443/v1"_s << u"https://x.com/v1"_s << QString();
    QTest::newRow("other port kept") << c << u"https://127.0.0.1:8443/v1"_s << u"https://127.0.0.1:8443/v1"_s
                                     << QString();
    QTest::newRow("scheme and host case") << c << u"HTTPS://API.X.com/V1"_s << u"https://api.x.com/V1"_s << QString();
    QTest::newRow("http") << c << u"http://x.com/v1"_s << QString() << kAddress;
    QTest::newRow("user info") << c << u"https://sk-123@x.com/v1"_s << QString() << kAddress;
    QTest::newRow("user and password") << c << u"https://u:sk-1@x.com"_s << QString() << kAddress;
    QTest::newRow("query") << c << u"https://x.com/v1?key=sk"_s << QString() << kAddress;
    QTest::newRow("empty query") << c << u"https://x.com/v1?"_s << QString() << kAddress;
    QTest::newRow("fragment") << c << u"https://x.com/v1#a"_s << QString() << kAddress;
    QTest::newRow("empty fragment") << c << u"https://x.com/v1#"_s << QString() << kAddress;
    QTest::newRow("no host") << c << u"https:///v1"_s << QString() << kAddress;
    QTest::newRow("not an address") << c << u"api.x.com/v1"_s << QString() << kAddress;
    QTest::newRow("empty") << c << QString() << QString() << kAddress;
    QTest::newRow("gemini official") << u"gemini"_s << u"https://generativelanguage.googleapis.com/v1beta"_s
                                     << u"https://generativelanguage.googleapis.com/v1beta"_s << QString();
    QTest::newRow("gemini with slash") << u"gemini"_s << u"https://generativelanguage.googleapis.com/v1beta/"_s
                                       << u"https://generativelanguage.googleapis.com/v1beta"_s << QString();
    QTest::newRow("gemini other path") << u"gemini"_s << u"https://generativelanguage.googleapis.com/v1"_s
                                       << QString() << kGemini;
    QTest::newRow("gemini elsewhere") << u"gemini"_s << u"https://proxy.example.com/v1beta"_s << QString() << kGemini;
}

void AiConfigTest::baseAddress() {
    QFETCH(QString, provider);
    QFETCH(QString, input);
    QFETCH(QString, stored);
    QFETCH(QString, refusal);
    const AiModelConfig raw = config(provider, input);
    if (!stored.isEmpty()) {
        const AiModelConfig valid = raw.validated();
        QCOMPARE(valid.baseUrl(), stored);
        QCOMPARE(valid.validated(), valid);  // canonical: a second pass changes nothing
    } else {
        QCOMPARE(refusalOf([&] { raw.validated(); }), refusal);
    }
}

void AiConfigTest::modelAndWindow_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<std::optional<qint64>>("window");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("refusal");
    const std::optional<qint64> none;
    QTest::newRow("blanks around model") << u" gpt-5-mini\u3000"_s << none << u"gpt-5-mini"_s << QString();
    QTest::newRow("blank inside") << u"gpt 5"_s << none << QString() << kModel;
    QTest::newRow("no-break space inside") << u"gpt\u00a05"_s << none << QString() << kModel;
    QTest::newRow("tab inside") << u"gpt\t5"_s << none << QString() << kModel;
    QTest::newRow("empty") << u"  "_s << none << QString() << kModel;
    QTest::newRow("window 1023") << u"m"_s << std::optional<qint64>(1023) << QString() << kWindow;
    QTest::newRow("window 1024") << u"m"_s << std::optional<qint64>(1024) << u"m"_s << QString();
}

void AiConfigTest::modelAndWindow() {
    QFETCH(QString, model);
    QFETCH(std::optional<qint64>, window);
    QFETCH(QString, stored);
    QFETCH(QString, refusal);
    const AiModelConfig raw = config(u"custom"_s, u"https://x.com/v1"_s, model, window);
    if (stored.isEmpty()) {
        QCOMPARE(refusalOf([&] { raw.validated(); }), refusal);
    } else {
        QCOMPARE(raw.validated().model(), stored);
        QCOMPARE(raw.validated().contextWindow(), window);
    }
}

void AiConfigTest::effortsPerProvider_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QList<E>>("accepted");
    QTest::newRow("deepseek") << u"deepseek"_s << QList<E>{E::unspecified, E::none, E::low, E::high, E::max};
    QTest::newRow("openai") << u"openai"_s << QList<E>{E::unspecified, E::none, E::low, E::medium, E::high};
    QTest::newRow("custom") << u"custom"_s << QList<E>{E::unspecified, E::none, E::low, E::medium, E::high, E::max};
    for (const char* id : {"kimi", "minimax", "qwen", "zhipu", "anthropic", "gemini"})
        QTest::newRow(id) << QString::fromLatin1(id) << QList<E>{E::unspecified};
}

// withReasoningEffort validates: a level the provider does not take fails
// with a sentence headed by the provider's name.
void AiConfigTest::effortsPerProvider() {
    QFETCH(QString, provider);
    QFETCH(QList<E>, accepted);
    const AiProviderPreset& p = presetOf(provider);
    AiModelConfig base = p.defaultConfig();
    if (provider == u"custom") base = config(u"custom"_s, u"https://x.com/v1"_s);
    QCOMPARE(p.supportedEfforts(), accepted);
    for (const E level : {E::unspecified, E::none, E::low, E::medium, E::high, E::max}) {
        const QString refusal = refusalOf([&] { base.withReasoningEffort(level); });
        if (accepted.contains(level)) {
            QCOMPARE(refusal, QString());
            QCOMPARE(base.withReasoningEffort(level).reasoningEffort(), level);
        } else {
            QCOMPARE(refusal, p.name + u" 暂不支持此推理强度，请使用默认或选择支持的档位。"_s);
        }
    }
}

// The first failing check decides the sentence: level, window, model,
// address, Gemini address.
void AiConfigTest::refusalsComeInOrder() {
    QCOMPARE(refusalOf([] { config(u"kimi"_s, u"http://x"_s, u""_s, 10, E::high).validated(); }),
             u"Kimi（月之暗面） 暂不支持此推理强度，请使用默认或选择支持的档位。"_s);
    QCOMPARE(refusalOf([] { config(u"kimi"_s, u"http://x"_s, u""_s, 10).validated(); }), kWindow);
    QCOMPARE(refusalOf([] { config(u"kimi"_s, u"http://x"_s, u""_s).validated(); }), kModel);
    QCOMPARE(refusalOf([] { config(u"gemini"_s, u"http://x"_s).validated(); }), kAddress);
    QCOMPARE(aiReasoningEffortLabel(E::max), u"最高"_s);
    QCOMPARE(aiReasoningEffortParameter(E::unspecified), std::nullopt);
    QCOMPARE(aiReasoningEffortParameter(E::high), std::optional<QString>(u"high"_s));
}

void AiConfigTest::unknownProviderIsAStateError() {
    QVERIFY_THROWS_EXCEPTION(AiConfigStateError, config(u"nobody"_s, u"https://x.com"_s).validated());
    QVERIFY_THROWS_EXCEPTION(AiConfigStateError, AiSettings().forProvider(u"nobody"_s));
}

void AiConfigTest::configJson_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<std::optional<qint64>>("window");
    QTest::addColumn<E>("effort");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("deepseek default level written")
        << u"deepseek"_s << std::optional<qint64>() << E::unspecified
        << QByteArray(R"({"providerId":"deepseek","baseUrl":"https://x.com","model":"m","reasoningEffort":"unspecified"})");
    QTest::newRow("kimi default level left out")
        << u"kimi"_s << std::optional<qint64>() << E::unspecified
        << QByteArray(R"({"providerId":"kimi","baseUrl":"https://x.com","model":"m"})");
    QTest::newRow("custom with window and level")
        << u"custom"_s << std::optional<qint64>(200000) << E::medium
        << QByteArray(
               R"({"providerId":"custom","baseUrl":"https://x.com","model":"m","contextWindow":200000,"reasoningEffort":"medium"})");
}

void AiConfigTest::configJson() {
    QFETCH(QString, provider);
    QFETCH(std::optional<qint64>, window);
    QFETCH(E, effort);
    QFETCH(QByteArray, json);
    const AiModelConfig c = config(provider, u"https://x.com"_s, u"m"_s, window, effort);
    QCOMPARE(QByteArray::fromStdString(json_util::compactDump(c.toJson())), json);
    QCOMPARE(AiModelConfig::fromJson(OrderedJson::parse(json.toStdString())), c);
}

void AiConfigTest::storedConfigsAreChecked_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("effect");  // "low", "unspecified" or "refused"
    QTest::newRow("deepseek without level reads low")
        << QByteArray(R"({"providerId":"deepseek","baseUrl":"https://x.com","model":"m"})") << u"low"_s;
    QTest::newRow("qwen without level reads default")
        << QByteArray(R"({"providerId":"qwen","baseUrl":"https://x.com","model":"m","reasoningEffort":null})")
        << u"unspecified"_s;
    QTest::newRow("unknown level")
        << QByteArray(R"({"providerId":"custom","baseUrl":"https://x.com","model":"m","reasoningEffort":"extreme"})")
        << u"refused"_s;
    QTest::newRow("window as real")
        << QByteArray(R"({"providerId":"custom","baseUrl":"https://x.com","model":"m","contextWindow":2048.5})")
        << u"refused"_s;
    QTest::newRow("model not text") << QByteArray(R"({"providerId":"custom","baseUrl":"https://x.com","model":3})")
                                    << u"refused"_s;
    QTest::newRow("stored address fails validation")
        << QByteArray(R"({"providerId":"custom","baseUrl":"http://x.com","model":"m"})") << u"refused"_s;
}

void AiConfigTest::storedConfigsAreChecked() {
    QFETCH(QByteArray, json);
    QFETCH(QString, effect);
    const OrderedJson value = OrderedJson::parse(json.toStdString());
    if (effect == u"refused") {
        bool refused = false;
        try {
            AiModelConfig::fromJson(value);
        } catch (const AiConfigStateError&) {
            refused = true;
        } catch (const AiConfigFormatError&) {
            refused = true;
        }
        QVERIFY(refused);
    } else {
        QCOMPARE(aiReasoningEffortName(AiModelConfig::fromJson(value).reasoningEffort()), effect);
    }
}

void AiConfigTest::settingsSelectAndRoundTrip() {
    const AiSettings empty;
    QCOMPARE(empty.selectedId(), u"deepseek"_s);
    QCOMPARE(empty.selected(), presetOf(u"deepseek"_s).defaultConfig());

    const AiModelConfig kimi = config(u"kimi"_s, u"https://a.com/v1"_s).validated();
    const AiModelConfig custom = config(u"custom"_s, u"https://b.com/v1"_s, u"m"_s, 4096, E::max).validated();
    const AiModelConfig kimi2 = config(u"kimi"_s, u"https://c.com/v1"_s).validated();
    const AiSettings s = empty.selecting(kimi).selecting(custom).selecting(kimi2);
    QCOMPARE(s.selectedId(), u"kimi"_s);
    QCOMPARE(s.configs().size(), size_t(2));
    QCOMPARE(s.configs()[0].first, u"kimi"_s);  // replaced in place, not moved to the end
    QCOMPARE(s.selected(), kimi2);
    QCOMPARE(s.forProvider(u"zhipu"_s), presetOf(u"zhipu"_s).defaultConfig());

    const AiSettings customSelected = s.selecting(custom);
    QCOMPARE(AiSettings::fromJson(customSelected.toJson()), customSelected);
    QVERIFY(QByteArray::fromStdString(json_util::compactDump(customSelected.toJson()))
                .startsWith(R"({"selectedId":"custom","configs":{"kimi":)"));

    // The selection itself must be usable: the custom default has no address.
    QVERIFY_THROWS_EXCEPTION(AiConfigFormatError,
                             AiSettings::fromJson(OrderedJson::parse(R"({"selectedId":"custom","configs":{}})")));
    QVERIFY_THROWS_EXCEPTION(AiConfigStateError, AiSettings::fromJson(OrderedJson::parse(R"({"selectedId":"kimi"})")));
}

QIWU_TEST_GUILESS_MAIN(AiConfigTest)
#include "ai_config_test.moc"
