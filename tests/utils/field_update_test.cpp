/*
 * A small record with one plain and one optional field is copied with changes, to check that
 * leaving a field out, giving it a value and clearing it stay three separate requests.
 */
#include "utils/field_update.h"

#include <QString>
#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;

namespace {
struct Rec {
    QString name;
    std::optional<QString> summary;
    struct Changes {
        FieldUpdate<QString> name;
        FieldUpdate<QString> summary;
    };
    Rec copyWith(const Changes& c) const {
        // The name cannot be absent, so its apply gets a null QString to fall back on when
        // cleared; the summary becomes nullopt instead.
        return {c.name.apply(name, QString()), c.summary.apply(summary)};
    }
};
}  // namespace

class FieldUpdateTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keepSetAndClearAreDistinct() {
        const Rec r{QStringLiteral("a"), QStringLiteral("s")};
        // Empty braces default-construct both updates, which means keep.
        const Rec kept = r.copyWith({});
        QCOMPARE(kept.summary, std::optional<QString>(QStringLiteral("s")));
        const Rec set = r.copyWith({.summary = QStringLiteral("t")});
        QCOMPARE(set.summary.value(), QStringLiteral("t"));
        const Rec cleared = r.copyWith({.name = kClear, .summary = kClear});
        QVERIFY(!cleared.summary.has_value());
        QCOMPARE(cleared.name, QString());
        // An optional argument that holds none clears, rather than keeping.
        const Rec fromNone = r.copyWith({.summary = std::optional<QString>()});
        QVERIFY(!fromNone.summary.has_value());
    }
};

QIWU_TEST_GUILESS_MAIN(FieldUpdateTest)
#include "field_update_test.moc"
