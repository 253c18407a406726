// White space as script patterns know it, checked against the pattern
// layer's own \s over every code unit.
#include "utils/script_space.h"

#include "utils/js_pattern.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

class ScriptSpaceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void agreesWithThePatternClass();
    void trimsAndRemoves();
};

void ScriptSpaceTest::agreesWithThePatternClass() {
    const JsPattern space(u"^\\s$");
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;  // no character on its own
        const QString text{QChar(char16_t(c))};
        if (script_space::isSpace(char16_t(c)) != space.test(text))
            QFAIL(qPrintable(u"U+%1"_s.arg(uint(c), 4, 16, QChar(u'0'))));
    }
}

void ScriptSpaceTest::trimsAndRemoves() {
    QCOMPARE(script_space::trimmed(u"\u3000\uFEFF 用 神\n\u0085"_s), u"用 神\n\u0085"_s);
    QCOMPARE(script_space::removed(u" 用\u3000神\n元\t神\u00A0"_s), u"用神元神"_s);
    QCOMPARE(script_space::trimmed(u" \u3000 "_s), QString());
}

QIWU_TEST_GUILESS_MAIN(ScriptSpaceTest)
#include "script_space_test.moc"
