// API keys: the slot of each provider and address, and the round trip
// through a real keyring (gnome-keyring over the Secret Service), trimmed on
// the way in.
#include "service/ai_key_store.h"

#include <QCoreApplication>
#include <QtTest>

#include "support/test_registry.h"

#include "model/ai_config.h"
#include "service/secure_store.h"
#include "support/test_keyring.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kKeyringWaitMs = 60000;

AiModelConfig keyConfig(const QString& provider, const QString& base) {
    return AiModelConfig(provider, base, u"m"_s, std::nullopt, AiReasoningEffort::unspecified).validated();
}

// The storage's error kind, or "" once the job succeeded.
template <class F>
QString jobError(F future) {
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, kKeyringWaitMs)) return u"no answer"_s;
    try {
        future.waitForFinished();
    } catch (const SecureStoreError& e) {
        return u"keychain error %1"_s.arg(e.keychainError());
    }
    return {};
}

}  // namespace

class AiKeyStoreTest : public QObject {
    Q_OBJECT
private slots:
    void keySlots_data();
    void keySlots();
    void keyringRoundTrip();
};

void AiKeyStoreTest::keySlots_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("slot");
    QTest::newRow("deepseek at its official address")
        << u"deepseek"_s << u"https://api.deepseek.com"_s << u"vek.ai.deepseek.api_key"_s;
    QTest::newRow("deepseek anywhere else") << u"deepseek"_s << u"https://api.deepseek.com/v1"_s
                                            << u"vek.ai.key.deepseek.aHR0cHM6Ly9hcGkuZGVlcHNlZWsuY29tL3Yx"_s;
    // Base64url: "-" and "_" where standard Base64 has "+" and "/", no "=".
    QTest::newRow("url-safe alphabet") << u"custom"_s << u"https://x.cn/~~"_s
                                       << u"vek.ai.key.custom.aHR0cHM6Ly94LmNuL35-"_s;
    QTest::newRow("custom endpoints each their own") << u"custom"_s << u"https://llm.example.com/v1"_s
                                                     << u"vek.ai.key.custom.aHR0cHM6Ly9sbG0uZXhhbXBsZS5jb20vdjE"_s;
    QTest::newRow("kimi") << u"kimi"_s << u"https://api.moonshot.cn/v1"_s
                          << u"vek.ai.key.kimi.aHR0cHM6Ly9hcGkubW9vbnNob3QuY24vdjE"_s;
}

void AiKeyStoreTest::keySlots() {
    QFETCH(QString, provider);
    QFETCH(QString, base);
    QFETCH(QString, slot);
    const QString got = keyConfig(provider, base).keySlot();
    QCOMPARE(got, slot);
    const QString encoded = got.section(u'.', 4);
    for (const QChar c : encoded)
        QVERIFY2(c.isLetterOrNumber() || c == u'-' || c == u'_', qPrintable(got));
}

void AiKeyStoreTest::keyringRoundTrip() {
    QIWU_KEYRING_OR_SKIP();
    auto storage = std::make_shared<KeychainSecureStore>(u"qiwu-test-"_s + QString::number(QCoreApplication::applicationPid()));
    SecureAiKeyStore keys(storage);
    const QString slot = keyConfig(u"kimi"_s, u"https://api.moonshot.cn/v1"_s).keySlot();
    // Write with blanks, read back trimmed, remove, read none, remove again;
    // "" when every step did what it should.
    auto roundTrip = [&]() -> QString {
        if (QString e = jobError(keys.save(u"  sk-kimi-0123456789\t"_s, slot)); !e.isEmpty()) return u"save: "_s + e;
        QFuture<std::optional<QString>> read = keys.read(slot);
        if (QString e = jobError(read); !e.isEmpty()) return u"read: "_s + e;
        if (read.result() != u"sk-kimi-0123456789"_s) return u"read back: "_s + read.result().value_or(u"none"_s);
        if (QString e = jobError(keys.remove(slot)); !e.isEmpty()) return u"remove: "_s + e;
        read = keys.read(slot);
        if (QString e = jobError(read); !e.isEmpty()) return u"read after remove: "_s + e;
        if (read.result()) return u"still there after remove"_s;
        if (QString e = jobError(keys.remove(slot)); !e.isEmpty()) return u"second remove: "_s + e;
        QFuture<std::optional<QString>> never = keys.read(slot + u".never"_s);
        if (QString e = jobError(never); !e.isEmpty()) return u"read of an empty slot: "_s + e;
        return never.result() ? u"an empty slot holds a key"_s : QString();
    };
    // A keyring daemon shared by a whole parallel run now and then refuses a
    // call; a second round trip tells such a hiccup from a store that fails.
    QString outcome = roundTrip();
    if (!outcome.isEmpty()) {
        qWarning().noquote() << "keyring round trip failed once:" << outcome;
        outcome = roundTrip();
    }
    QCOMPARE(outcome, QString());
}

QIWU_TEST_GUILESS_MAIN(AiKeyStoreTest)
#include "ai_key_store_test.moc"
