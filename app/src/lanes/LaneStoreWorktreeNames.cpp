// Names of new worktrees, the making of a chat's own worktree, and the labels of a worktree
// lane's branch and base.
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

#include "bridge/CoreProxies.h"
#include "bridge/CoreResult.h"
#include "coreclient/CoreClient.h"
#include "engines/EngineBinaryName.h"
#include "lanes/GitProcess.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "lanes/OffMainThread.h"

QString LaneStore::slug(const QString& name) {
    QString result;
    const QString lower = name.toLower();
    for (qsizetype i = 0; i < lower.size(); ++i) {
        const QChar c = lower.at(i);
        const bool asciiLetterOrDigit = c.unicode() < 128 && c.isLetterOrNumber();
        // A CR-LF pair is one character.
        if (c == QLatin1Char('\r') && i + 1 < lower.size() && lower.at(i + 1) == QLatin1Char('\n')) ++i;
        // A character outside the Basic Multilingual Plane is one character, not two.
        else if (c.isHighSurrogate() && i + 1 < lower.size() && lower.at(i + 1).isLowSurrogate())
            ++i;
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

QString worktreeBranch(const QString& name) {
    return QStringLiteral("refs/heads/") + LaneStore::worktreeBranchName(name);
}

// The repository's qv/ branches; none when git cannot list them.
QSet<QString> worktreeBranches(const QString& gitRoot) {
    const GitRun listed = runGit(gitRoot, {QStringLiteral("for-each-ref"), QStringLiteral("--format=%(refname)"),
                                           QStringLiteral("refs/heads/qv/")});
    QSet<QString> branches;
    if (!listed.succeeded()) return branches;
    for (const QByteArray& line : listed.output.split('\n'))
        if (!line.isEmpty()) branches.insert(QString::fromUtf8(line));
    return branches;
}

bool branchExists(const QString& gitRoot, const QString& branch) {
    return runGit(gitRoot, {QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
                            QStringLiteral("--end-of-options"), branch})
        .succeeded();
}

}  // namespace

QString LaneStore::worktreeBaseName(const QString& task, const Engine& engine, const QString& suffix) {
    // A task that leaves too few letters in the folder name ("исправить 404" leaves "404")
    // would name nothing a reader recognises: the engine names it then.
    const QString kept = slug(task);
    const auto letters = std::count_if(kept.cbegin(), kept.cend(), [](QChar c) { return c.isLetter(); });
    return (letters < 3 ? displayName(engine) : task) + suffix;
}

QString LaneStore::worktreeBranchName(const QString& name) { return QStringLiteral("qv/") + worktreeFolderName(name); }

QString LaneStore::worktreeName(const QString& task, const Engine& engine, const QString& suffix,
                                const WorkspaceInfo& workspace) {
    const QString base = worktreeBaseName(task, engine, suffix);
    if (!workspace.gitRoot) return base;
    // A name whose worktree folder exists would land in that worktree, and one whose branch
    // exists would work on that branch: number it onwards.
    const QString folder = *workspace.gitRoot + QStringLiteral("/.qv/worktrees/");
    const QSet<QString> branches = worktreeBranches(*workspace.gitRoot);
    for (int n = 1;; ++n) {
        const QString candidate = n == 1 ? base : base + QLatin1Char(' ') + QString::number(n);
        const QString path = folder + worktreeFolderName(candidate);
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink() && !branches.contains(worktreeBranch(candidate)))
            return candidate;
    }
}

void LaneStore::createOwnWorktree(const WorkspaceInfo& workspace, const QString& name,
                                  std::function<void(std::optional<WorktreeInfo>, bool)> completion) {
    struct Made {
        CoreResult<WorktreeInfo> worktree;
        bool newBranch = false;
    };
    // Checked next to the making, so a branch that appeared since the name was chosen is
    // known to be someone else's.
    offMainThread(
        [core = client_->core(), workspace, name] {
            Made made;
            made.newBranch = !workspace.gitRoot || !branchExists(*workspace.gitRoot, worktreeBranch(name));
            made.worktree = makeWorktree(*core, workspace.id, name, std::nullopt);
            return made;
        },
        [store = QPointer<LaneStore>(this), completion = std::move(completion)](const Made& made) {
            if (store && !made.worktree.value) store->reportError(made.worktree.error);
            if (completion) completion(store ? made.worktree.value : std::nullopt, made.newBranch);
        });
}

CoreResult<WorktreeInfo> LaneStore::makeWorktree(Core& core, const QString& workspaceId, const QString& name,
                                                 const std::optional<QString>& base) {
    try {
        return {core.createWorktree(workspaceId, name, base), {}};
    } catch (const CoreError& error) {
        QString reason = error.text;
        if (!reason.endsWith(QLatin1Char('.'))) reason += QLatin1Char('.');
        return {std::nullopt,
                QStringLiteral("Could not make the worktree \u201c") + name + QStringLiteral("\u201d: ") + reason};
    } catch (const BridgeInternalError& error) { return {std::nullopt, error.errorDescription()}; }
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
