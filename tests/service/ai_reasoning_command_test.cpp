// The "/reasoning" chat command: which texts set a level and which are
// ordinary messages.
#include "service/ai_reasoning_command.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

// Runs parseAiReasoningCommand over a table of texts and compares the name of the level it returns
// with the expected one, an empty name standing for a refused text.
class AiReasoningCommandTest : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
};

void AiReasoningCommandTest::parse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("level");  // empty: not a command
    QTest::newRow("default in capitals") << u"/REASONING DEFAULT"_s << u"unspecified"_s;
    QTest::newRow("none with trailing blanks") << u"/reasoning none   "_s << u"none"_s;
    QTest::newRow("white space around") << u" \t/Reasoning\t  High\n"_s << u"high"_s;
    QTest::newRow("ideographic space") << u"/reasoning\u3000max"_s << u"max"_s;
    QTest::newRow("low") << u"/reasoning low"_s << u"low"_s;
    QTest::newRow("medium") << u"/reasoning medium"_s << u"medium"_s;
    QTest::newRow("bare command") << u"/reasoning"_s << QString();
    QTest::newRow("bare command with blank") << u"/reasoning  "_s << QString();
    // "default" is the typed word and "unspecified" the name of the level it gives; the name
    // itself must not pass as a word.
    QTest::newRow("unspecified is not a word") << u"/reasoning unspecified"_s << QString();
    QTest::newRow("further words") << u"/reasoning low please"_s << QString();
    QTest::newRow("no white space") << u"/reasoninglow"_s << QString();
    // The long s (U+017F) becomes a plain s under Unicode case folding, so a caseless match that
    // folds this way would accept the text.
    QTest::newRow("look-alike letter") << u"/reaſoning low"_s << QString();
    QTest::newRow("text before") << u"please /reasoning low"_s << QString();
    QTest::newRow("ordinary message") << u"我的八字怎么样"_s << QString();
}

void AiReasoningCommandTest::parse() {
    QFETCH(QString, text);
    QFETCH(QString, level);
    const std::optional<AiReasoningEffort> parsed = parseAiReasoningCommand(text);
    // A refusal becomes a null QString, which equals the table's empty one; a level with an empty
    // name would look the same.
    QCOMPARE(parsed ? aiReasoningEffortName(*parsed) : QString(), level);
}

QIWU_TEST_GUILESS_MAIN(AiReasoningCommandTest)
#include "ai_reasoning_command_test.moc"
