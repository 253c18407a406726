// The table of the assistant's thirty-nine tools: every name in the order the
// model is offered them, with its status line and flags, and the six tool
// groups a task loads by the words of its request. A tool's description,
// parameters and handler come with the tool family that builds it; a tool
// whose family is not built is simply never offered.
//
// Thread: constant tables; any thread.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

namespace qiwu::domain_tool {

// The six group names, in the order the tools_load schema lists them.
inline constexpr char kKnowledge[] = "knowledge";
inline constexpr char kCases[] = "cases";
inline constexpr char kCharts[] = "charts";
inline constexpr char kBooks[] = "books";
inline constexpr char kInterface[] = "interface";
inline constexpr char kExport[] = "export";

const QStringList& groupNames();

// One row of the table.
struct Row {
    QString name;
    QString statusLabel;
    bool mutates = false;      // changes stored data; its results may be replayed
    bool reuseResult = false;  // a repeated identical call gets the first result
};

// All thirty-nine rows, in offer order (the memory tools first, tools_load last).
const QList<Row>& table();
// The row of a name; none for a name not in the table.
std::optional<Row> rowOf(QStringView name);
// The position of a name in the table; -1 when absent.
qsizetype positionOf(QStringView name);

// The group of a tool name: "knowledge_", "cases_", "charts_" by prefix;
// "books_" and ui_open_book in "books"; "artifacts_" and ui_share_artifact in
// "export"; every other name in "interface".
QString groupFor(QStringView name);

// The seven tools offered whatever groups are loaded.
const QSet<QString>& alwaysOffered();

// Whether a tool stays in an answer-only task: it does not mutate, and it is
// tools_load, ai_get_reasoning, memory_list, a case or book reading tool, or
// a knowledge tool.
bool answerOnlyKeeps(QStringView name, bool mutates);

}  // namespace qiwu::domain_tool
