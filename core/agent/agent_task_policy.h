// The kind of answer an agent task gives, read from the user's request: a
// look-up, a comparison or conditional judgement, or the analysis of a
// concrete chart or situation. The tool set resolves it once per task, the
// system prompt adds the paragraph of that kind, and the run state records
// its name.
//
// Thread: a plain value; `resolve` may run on any thread.
#pragma once

#include <QString>
#include <QStringList>

namespace qiwu {

class AgentTaskPolicy {
public:
    // The order is significant: the system prompt picks its paragraph by
    // position.
    enum Kind {
        query = 0,       // a definition, count, list, search, source, a method in general
        comparison = 1,  // differences, conditions, yes/no, why; the default
        analysis = 2,    // interpret a concrete chart or situation as a whole
    };

    constexpr AgentTaskPolicy(Kind kind = comparison) : m_kind(kind) {}  // NOLINT: implicit from a kind

    Kind kind() const { return m_kind; }
    int position() const { return static_cast<int>(m_kind); }
    // "query", "comparison" or "analysis": what the run state records.
    QString name() const;

    friend bool operator==(AgentTaskPolicy a, AgentTaskPolicy b) { return a.m_kind == b.m_kind; }

    // The kind of `request` (the current user request), given the earlier
    // requests of the conversation, oldest first. A short follow-up such as
    // 继续 or 详细说说 inherits the kind of the nearest earlier request that
    // is not itself a follow-up.
    static AgentTaskPolicy resolve(const QString& request, const QStringList& previous);

private:
    Kind m_kind;
};

}  // namespace qiwu
