// Names of new worktrees and the labels of a worktree lane's branch and base.
#include <QFileInfo>
#include <QRegularExpression>

#include "engines/EngineBinaryName.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"

QString LaneStore::slug(const QString& name) {
    QString result;
    const QString lower = name.toLower();
    for (qsizetype i = 0; i < lower.size(); ++i) {
        const QChar c = lower.at(i);
        const bool asciiLetterOrDigit = c.unicode() < 128 && c.isLetterOrNumber();
        // A CR-LF pair is one character.
        if (c == QLatin1Char('\r') && i + 1 < lower.size() && lower.at(i + 1) == QLatin1Char('\n')) ++i;
        // A character outside the Basic Multilingual Plane is one character, not two.
        else if (c.isHighSurrogate() && i + 1 < lower.size() && lower.at(i + 1).isLowSurrogate()) ++i;
        if (asciiLetterOrDigit) {
            result.append(c);
        } else if (!result.endsWith(QLatin1Char('-'))) {
            result.append(QLatin1Char('-'));
        }
    }
    while (result.startsWith(QLatin1Char('-'))) result.remove(0, 1);
    while (result.endsWith(QLatin1Char('-'))) result.chop(1);
    return result;
}

namespace {

// The folder the core gives a worktree of this name: the slug cut to 40 characters,
// keeping a final all-digit segment (the "-2" of "… 2").
QString worktreeFolderName(const QString& name) {
    constexpr qsizetype maxLength = 40;
    QString folder = LaneStore::slug(name);
    if (folder.size() <= maxLength) return folder;
    const auto chopHyphens = [](QString text) {
        while (text.endsWith(QLatin1Char('-'))) text.chop(1);
        return text;
    };
    const QString segment = folder.sliced(folder.lastIndexOf(QLatin1Char('-')) + 1);
    static const QRegularExpression digits(QStringLiteral("\\A[0-9]+\\z"));
    const QString suffix = QLatin1Char('-') + segment;
    if (digits.match(segment).hasMatch() && suffix.size() < maxLength)
        return chopHyphens(folder.first(maxLength - suffix.size())) + suffix;
    return chopHyphens(folder.first(maxLength));
}

}  // namespace

QString LaneStore::worktreeName(const QString& task, const Engine& engine, const QString& suffix,
                                const WorkspaceInfo& workspace) {
    const QString base = task.isEmpty() ? displayName(engine) + suffix : task + suffix;
    if (!workspace.gitRoot) return base;
    // A name whose worktree folder exists would land in that worktree: number it onwards.
    const QString folder = *workspace.gitRoot + QStringLiteral("/.qv/worktrees/");
    for (int n = 1;; ++n) {
        const QString candidate = n == 1 ? base : base + QLatin1Char(' ') + QString::number(n);
        const QString path = folder + worktreeFolderName(candidate);
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return candidate;
    }
}

QString LaneStore::branchLabel(const Lane& lane) {
    if (const auto branch = lane.branch()) return *branch;
    if (const auto path = lane.worktreePath()) return QFileInfo(*path).fileName();
    return QStringLiteral("worktree");
}

QString LaneStore::baseLabel(const Lane& lane) const {
    if (const auto base = baseBranches.constFind(lane.id()); base != baseBranches.cend()) return *base;
    if (fleetBaseBranch)
        if (const auto base = fleetBaseBranch(lane.id())) return *base;
    return QStringLiteral("main");
}
