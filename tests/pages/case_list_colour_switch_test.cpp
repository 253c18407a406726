// The cards of both case lists across a switch of the colour mode, each way:
// every icon of a card (badge, question, tag, calendar, the ✦ of "问 AI")
// and the muted texts of a case without name or birth moment take the
// colours of the mode switched to, without the list being built again.
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"

#include "components/bazi_list_item.h"
#include "components/case_ai_button.h"
#include "components/case_list_scaffold.h"
#include "components/icon_glyph.h"
#include "components/liuyao_list_item.h"
#include "components/theme.h"
#include "model/bazi_collection.h"
#include "model/liuyao_collection.h"
#include "pages/bazi_list_page.h"
#include "pages/liuyao_list_page.h"
#include "pages/page_test_support.h"
#include "providers/isar_provider.h"
#include "service/diagnostics/diagnostic_database.h"
#include "service/isar_database.h"
#include "support/local_time.h"
#include "support/screenshots.h"
#include "support/test_env.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

// The colour of the ink in `image`: the pixel that stands out most from the
// one at its top-left corner (the card around the icon).
QColor inkOf(const QImage& image) {
    const QColor ground = image.pixelColor(0, 0);
    QColor ink = ground;
    double most = 1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor at = image.pixelColor(x, y);
            if (const double ratio = test::contrastRatio(at, ground); ratio > most) {
                most = ratio;
                ink = at;
            }
        }
    }
    return ink;
}

// The colour a QIcon paints its glyph with: its most opaque pixel.
QColor iconInk(const QIcon& icon, QSize size) {
    const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
    QColor ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor at = image.pixelColor(x, y);
            if (!ink.isValid() || at.alpha() > ink.alpha()) ink = at;
        }
    }
    ink.setAlpha(255);
    return ink;
}

// Near enough to be the same colour (antialiasing aside, the core of a
// stroke is the pen's colour).
bool sameColour(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 6 && std::abs(a.green() - b.green()) <= 6 &&
           std::abs(a.blue() - b.blue()) <= 6;
}

}  // namespace

class CaseListColourSwitchTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void cardsKeptTheColoursOfTheModeTheyWereBuiltIn_data();
    void cardsKeptTheColoursOfTheModeTheyWereBuiltIn();

private:
    std::unique_ptr<test::TempAppEnv> m_env;
    std::unique_ptr<ProviderContainer> m_container;
    std::unique_ptr<test::PageWindow> m_window;
};

void CaseListColourSwitchTest::init() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env = std::make_unique<test::TempAppEnv>();
    m_container = std::make_unique<ProviderContainer>();
}

void CaseListColourSwitchTest::cleanup() {
    m_window.reset();
    m_container.reset();
    isar_database::forgetOpenDatabasesForTesting();
    m_env.reset();
    Theme::apply(Theme::light());
}

void CaseListColourSwitchTest::cardsKeptTheColoursOfTheModeTheyWereBuiltIn_data() {
    QTest::addColumn<bool>("bazi");
    QTest::addColumn<bool>("toDark");
    for (const bool bazi : {false, true}) {
        const char* list = bazi ? "bazi" : "liuyao";
        QTest::addRow("%s, light to dark", list) << bazi << true;
        QTest::addRow("%s, dark to light", list) << bazi << false;
    }
}

// Built in one mode, then switched: each icon glyph as the window paints it,
// the ✦ the "问 AI" of each card holds, and the muted texts read the new
// mode's colours (they kept the old ones: #CAC4D0 on the light card at
// 1.47:1, #49454E on the dark one at 1.74:1).
void CaseListColourSwitchTest::cardsKeptTheColoursOfTheModeTheyWereBuiltIn() {
    QFETCH(bool, bazi);
    QFETCH(bool, toDark);
    Theme::apply(toDark ? Theme::light() : Theme::dark());
    const std::shared_ptr<ObjectDatabase> db = isarClient();
    DiagnosticTransactions::diagnosticWriteTxn(db, [&] {
        if (bazi) {
            Bazi named = Bazi::create(test::localTime(2024, 1, 2, 3, 4));
            named.name = u"张三"_s;
            named.date = test::localTime(1990, 5, 1, 14, 30);
            named.siZhu = u"庚午 庚辰 丙寅 乙未"_s;
            named.tags = QStringList{u"事业"_s};
            bazis(*db).put(named);
            // No name and no birth moment: both texts are muted.
            Bazi bare = Bazi::create(test::localTime(2024, 1, 3, 3, 4));
            bare.tags = QStringList{u"待补"_s};
            bazis(*db).put(bare);
        } else {
            Liuyao record;
            record.question = u"问工作"_s;
            record.zhuaGua = u"乾"_s;
            record.yaoList = QList<YaoType>(6, YaoType::shaoyang);
            record.date = QDateTime(QDate(2024, 4, 1), QTime(9, 0));
            record.createdAt = record.date->addDays(1);
            record.tags = QStringList{u"事业"_s};
            liuyaos(*db).put(record);
        }
    });
    CaseListScaffold* scaffold = nullptr;
    if (bazi) {
        auto* page = new BaziListPage(*m_container);
        scaffold = page->scaffold();
        m_window = std::make_unique<test::PageWindow>(page, QSize(900, 700));
    } else {
        auto* page = new LiuyaoListPage(*m_container);
        scaffold = page->scaffold();
        m_window = std::make_unique<test::PageWindow>(page, QSize(900, 700));
    }
    const int cases = bazi ? 2 : 1;
    QTRY_COMPARE(scaffold->builtCount(), cases);
    QVERIFY(QTest::qWaitForWindowExposed(&m_window->window));
    const QList<IconGlyph*> glyphs = m_window->window.findChildren<IconGlyph*>();
    QCOMPARE(glyphs.size(), bazi ? 3 * cases : 4);  // badge, (question,) tag, calendar
    const QList<CaseAiButton*> askButtons = m_window->window.findChildren<CaseAiButton*>();
    QCOMPARE(askButtons.size(), cases);
    QList<QLabel*> muted;
    if (bazi) {
        for (QLabel* label : m_window->window.findChildren<QLabel*>()) {
            if (label->text() == BaziListItem::nameText(Bazi()) || label->text() == BaziListItem::dateText(Bazi()))
                muted.append(label);
        }
        QCOMPARE(muted.size(), 2);
    }

    Theme::apply(toDark ? Theme::dark() : Theme::light());
    QApplication::processEvents();
    const ColorScheme& c = Theme::current().colors();
    const QImage shot = m_window->window.grab().toImage();
    QTemporaryDir dir;
    QVERIFY(shot.save(test::screenshotPath(
        dir, u"case-list-switched-%1-%2.png"_s.arg(bazi ? u"bazi"_s : u"liuyao"_s, toDark ? u"dark"_s : u"light"_s))));
    for (IconGlyph* glyph : glyphs) {
        const QRect box(glyph->mapTo(&m_window->window, QPoint(0, 0)), glyph->size());
        const QColor ink = inkOf(shot.copy(box.adjusted(-2, -2, 2, 2)));
        QVERIFY2(sameColour(ink, c.onSurfaceVariant),
                 qPrintable(u"icon %1 painted %2, not %3"_s.arg(int(glyph->icon()), 0, 16)
                                .arg(ink.name(), c.onSurfaceVariant.name())));
    }
    for (CaseAiButton* ask : askButtons) {
        const QColor ink = iconInk(ask->icon(), ask->iconSize());
        QVERIFY2(sameColour(ink, c.primary), qPrintable(u"✦ in %1, not %2"_s.arg(ink.name(), c.primary.name())));
    }
    for (QLabel* label : std::as_const(muted)) {
        QCOMPARE(label->palette().color(QPalette::WindowText).name(), c.onSurfaceVariant.name());
    }
}

QIWU_TEST_MAIN(CaseListColourSwitchTest)
#include "case_list_colour_switch_test.moc"
