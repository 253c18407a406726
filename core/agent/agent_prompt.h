// The system prompt of an agent task: fixed Chinese sections that are always
// present, one for attached images, and the operating rules of each loaded
// tool group, followed by the paragraph of the task's policy and the
// long-term memory part. The wording is the assistant's behavioural contract.
//
// Thread: pure functions over constant texts; any thread.
#pragma once

#include <QString>
#include <QStringList>

#include "agent/agent_task_policy.h"

namespace qiwu::agent_prompt {

// The main prompt text for the loaded tool groups (any of "knowledge",
// "cases", "charts", "books", "interface", "export"; other names add
// nothing). Sections are always in the same order, whatever the order of
// `groups`; sections are separated by one empty line.
QString domainAgentPromptFor(const QStringList& groups, bool images = false);

// The one-line paragraph of a task policy.
QString taskPolicyParagraph(AgentTaskPolicy policy);

// The full system text for one model turn: the domain prompt, a line break,
// the policy's paragraph, a line break and the memory prompt (empty while no
// memory has been read).
QString systemPromptFor(const QStringList& groups, bool images, AgentTaskPolicy policy, const QString& memoryPrompt);

}  // namespace qiwu::agent_prompt
