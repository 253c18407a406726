/*
 * Holds the constant tool list and answers questions about a tool name by linear search, by prefix
 * or by set membership. Row order carries meaning: positionOf turns it into a number, and the tool
 * set sorts its registrations by that number. rowOf builds on positionOf, while groupFor and
 * answerOnlyKeeps judge the name itself and do not consult the rows. The tables are function-local
 * statics, built on first use and handed out as const references.
 */
#include "agent/domain_tool_table.h"

namespace qiwu::domain_tool {

using namespace Qt::Literals::StringLiterals;

// tools_load takes the enum of its schema from this list, and chooseGroups drops a stored group
// that is not in it. A new group therefore has to be added here as well as in groupFor.
const QStringList& groupNames() {
    static const QStringList kNames{QString::fromLatin1(kKnowledge), QString::fromLatin1(kCases),
                                    QString::fromLatin1(kCharts),    QString::fromLatin1(kBooks),
                                    QString::fromLatin1(kInterface), QString::fromLatin1(kExport)};
    return kNames;
}

const QList<Row>& table() {
    // The values after the label are mutates and reuseResult, both false when left out. The two
    // rows that make a new chart pass false, true: they change no stored data, but a repeated
    // identical call must not draw again.
    static const QList<Row> kRows{
        {u"memory_list"_s, u"正在读取记忆…"_s},
        {u"memory_save"_s, u"正在保存记忆…"_s, true},
        {u"memory_delete"_s, u"正在删除记忆…"_s, true},
        {u"ai_get_reasoning"_s, u"正在读取设置…"_s},
        {u"ai_set_reasoning"_s, u"正在保存设置…"_s, true},
        {u"chat_start_new"_s, u"正在准备新会话…"_s, true},
        {u"cases_search"_s, u"正在查找案例…"_s},
        {u"cases_statistics"_s, u"正在统计案例库…"_s},
        {u"cases_get"_s, u"正在读取案例…"_s},
        {u"cases_update"_s, u"正在保存修改…"_s, true},
        {u"cases_create"_s, u"正在保存案例…"_s, true},
        {u"cases_delete"_s, u"正在处理案例…"_s, true},
        {u"cases_clear"_s, u"正在处理清空请求…"_s, true},
        {u"cases_undo"_s, u"正在撤销修改…"_s, true},
        {u"charts_cast_liuyao"_s, u"正在起卦…"_s, false, true},
        {u"charts_calculate_bazi"_s, u"正在排盘…"_s, false, true},
        {u"charts_update"_s, u"正在更新排盘…"_s, true},
        {u"charts_show"_s, u"正在显示排盘…"_s},
        {u"charts_from_case"_s, u"正在读取盘面…"_s},
        {u"ui_open_feature"_s, u"正在打开功能页面…"_s},
        {u"ui_open_chart"_s, u"正在打开盘面…"_s},
        {u"ui_open_case"_s, u"正在打开案例…"_s},
        {u"knowledge_books"_s, u"正在查阅资料…"_s},
        {u"knowledge_search"_s, u"正在查阅资料…"_s},
        {u"knowledge_read_topic"_s, u"正在补充查阅…"_s},
        {u"knowledge_read_pages"_s, u"正在查阅原文…"_s},
        {u"knowledge_read_section"_s, u"正在查阅章节…"_s},
        {u"books_list"_s, u"正在查找书籍…"_s},
        {u"books_search"_s, u"正在检索书库 PDF…"_s},
        {u"books_read_pages"_s, u"正在查阅书库 PDF…"_s},
        {u"books_get"_s, u"正在读取书籍信息…"_s},
        {u"ui_open_book"_s, u"正在打开书籍…"_s},
        {u"books_update"_s, u"正在保存书籍信息…"_s, true},
        {u"books_import"_s, u"正在导入书籍…"_s, true},
        {u"books_save_category"_s, u"正在更新分类…"_s, true},
        {u"books_delete"_s, u"正在处理书籍…"_s, true},
        {u"artifacts_render_chart"_s, u"正在生成图片…"_s},
        {u"ui_share_artifact"_s, u"正在打开分享…"_s},
        {u"tools_load"_s, u"正在准备工具…"_s},
    };
    return kRows;
}

// The comparison is exact and case-sensitive. For example, memory_list gives 0 and memory_delete
// gives 2.
qsizetype positionOf(QStringView name) {
    const QList<Row>& rows = table();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i].name == name) return i;
    }
    return -1;
}

std::optional<Row> rowOf(QStringView name) {
    const qsizetype at = positionOf(name);
    if (at < 0) return std::nullopt;
    return table()[at];
}

// The fallback catches whatever the tests above it miss, so ui_open_chart and ui_open_case belong
// to "interface" although they deal with charts and cases.
QString groupFor(QStringView name) {
    if (name.startsWith(u"knowledge_")) return QString::fromLatin1(kKnowledge);
    if (name.startsWith(u"cases_")) return QString::fromLatin1(kCases);
    if (name.startsWith(u"charts_")) return QString::fromLatin1(kCharts);
    if (name.startsWith(u"books_") || name == u"ui_open_book") return QString::fromLatin1(kBooks);
    if (name.startsWith(u"artifacts_") || name == u"ui_share_artifact") return QString::fromLatin1(kExport);
    return QString::fromLatin1(kInterface);
}

const QSet<QString>& alwaysOffered() {
    // groupFor would put these seven into "interface", so without this set they would vanish
    // whenever that group is not loaded. tools_load above all has to stay, or the model could not
    // load a further group.
    static const QSet<QString> kNames{u"tools_load"_s,     u"ai_get_reasoning"_s, u"ai_set_reasoning"_s,
                                      u"chat_start_new"_s, u"memory_list"_s,      u"memory_save"_s,
                                      u"memory_delete"_s};
    return kNames;
}

bool answerOnlyKeeps(QStringView name, bool mutates) {
    static const QSet<QString> kReaders{u"tools_load"_s,       u"ai_get_reasoning"_s, u"memory_list"_s,
                                        u"cases_get"_s,        u"cases_search"_s,     u"cases_statistics"_s,
                                        u"books_list"_s,       u"books_search"_s,     u"books_read_pages"_s,
                                        u"books_get"_s};
    // The flag outranks the name, so a mutating tool is refused even with a knowledge_ prefix.
    // Being read-only is not enough either: charts_show does not mutate, yet it is dropped because
    // the set does not list it.
    if (mutates) return false;
    return kReaders.contains(name.toString()) || name.startsWith(u"knowledge_");
}

}  // namespace qiwu::domain_tool
