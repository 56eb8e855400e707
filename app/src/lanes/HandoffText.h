#pragma once

// The texts that hand a chat to another engine: the transcript cut to a budget, the
// uncommitted changes as bounded diffs, the prompt of a hand-off chat and its title, and
// the verdict read from a reviewer's answer. No state; only context() reaches the core.

#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "bridge/BoundaryRecords.h"
#include "chat/ThreadState.h"
#include "chat/Handoff.h"

class Core;
class Lane;

namespace Handoff {

// Characters (user-perceived) of a hand-off or review transcript and of a diff section.
constexpr int transcriptBudget = 24000;
constexpr int diffBudget = 12000;

struct Trimmed {
    QList<ThreadState::Item> items;
    // Turns left out.
    int omitted = 0;
};

using Render = std::function<QString(const QList<ThreadState::Item>&)>;

// The first request, a marker and as many of the newest turns as fit the budget when
// rendered; the newest turn is kept even when it alone is over.
Trimmed trim(const QList<ThreadState::Item>& items, int budget, const Render& render);
// The uncommitted changes of `folder` as Markdown: a summary line, then each file's diff
// while the budget lasts, then the files left out.
QString diffSection(const QList<ChangedFile>& files, const QString& folder);
// The title of the chat a hand-off opens.
QString title(Kind kind, const QString& source);
// The first prompt of a hand-off chat; throws the core's error when the changes of the
// lane's folder cannot be read (only with `includeDiff`).
QString context(const Lane& lane, const ThreadState& state, Kind kind, bool includeDiff, const Core& core);
// The verdict of a reviewer's answer: its last "VERDICT:" line; none when that line
// names no verdict.
std::optional<Verdict> verdict(const QString& text);

}  // namespace Handoff
