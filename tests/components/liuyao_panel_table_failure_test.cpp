// A hexagram table that cannot be read: the panel says so in place of the
// chart and its save button is off. A program of its own, as the table is
// loaded once per process.
#include "components/liuyao_panel.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "support/test_registry.h"

#include "components/outlined_text_area.h"
#include "components/theme.h"
#include "providers/provider_container.h"
#include "utils/gua_repository_internal.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

class LiuyaoPanelTableFailureTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        Theme::apply(Theme::light());
        gua_repository_internal::setAssetPath(u":/no/such/gua.json"_s);
    }

    void tableThatFailsToLoadDisablesSaving() {
        ProviderContainer container;
        LiuyaoPanelArgs args;
        args.month = u"寅"_s;
        args.day = u"甲子"_s;
        LiuyaoPanel panel(container, args);
        QVERIFY(!panel.chart());
        QVERIFY(!panel.table());
        auto* message = panel.findChild<QLabel*>(u"liuyaoChartError"_s);
        QVERIFY(message);
        QCOMPARE(message->text(), u"卦表读取失败，无法排盘，暂不能保存。请重启程序后再试。"_s);
        QVERIFY(!panel.saveButton()->isEnabled());
        panel.questionField()->setText(u"问"_s);
        QVERIFY(!panel.draft());
    }
};

QIWU_TEST_MAIN(LiuyaoPanelTableFailureTest)
#include "liuyao_panel_table_failure_test.moc"
