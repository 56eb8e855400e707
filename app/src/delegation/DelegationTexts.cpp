/*
 * Builds the texts exchanged with workers and reviewers: the brief, the review prompts, the diff
 * and verification sections and the status line. The functions keep no state between calls;
 * repoRules reads files and committedDiff runs git, while the others work on their arguments.
 * Rules flow from repoRules through defaultRules into the brief. The diff and verification
 * sections are shaped to be joined onto a review prompt, which redacts secret shapes over the
 * whole text, and findings later strips the verdict line that the prompt asked for.
 */
#include "delegation/DelegationTexts.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include "delegation/DiffFileCut.h"
#include "engines/EngineBinaryName.h"
#include "foundation/CredentialRedaction.h"
#include "foundation/Graphemes.h"
#include "lanes/GitProcess.h"

namespace {

// Counted in user-visible characters, not bytes or UTF-16 units, and applied to each rules file
// separately.
constexpr int rulesLimit = 2000;

QString backticked(const QString& text) { return QLatin1Char('`') + text + QLatin1Char('`'); }

// The text for an empty list is returned as it is, so callers pass it with its own leading dash.
QString bulletList(const QStringList& entries, const QString& empty) {
    if (entries.isEmpty()) return empty;
    QStringList lines;
    for (const QString& entry : entries) lines.append(QStringLiteral("- ") + backticked(entry));
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

// Splits finished git output into the text before the first patch and one piece per file, then
// lets DiffFileCut fit them to the budget. committedDiff does the same while reading from a
// stream.
QString DelegationTexts::cutAtFiles(const QString& output, qsizetype budget) {
    // The marker counts only at the start of a line. Code lines in a patch begin with a space,
    // plus or minus, so code that mentions the marker does not split a file.
    const qsizetype patchStart =
        output.startsWith(QLatin1String("diff --git ")) ? 0 : output.indexOf(QStringLiteral("\ndiff --git "));
    if (patchStart < 0) return DiffFileCut(output, budget).text();
    // Steps over the newline so that it stays with the text before it. For "ab\ndiff --git x" the
    // match is at 2, the head is the 3 characters "ab\n", and the first file starts at 3.
    const qsizetype first = patchStart == 0 ? 0 : patchStart + 1;
    DiffFileCut cut(output.first(first), budget);
    qsizetype at = first;
    while (at < output.size()) {
        // The current piece begins with the marker but without the newline before it, so this
        // search finds the next file and not the same one. The end is always past the start, so
        // the loop moves on each time.
        const qsizetype next = output.indexOf(QStringLiteral("\ndiff --git "), at);
        const qsizetype end = next < 0 ? output.size() : next + 1;
        cut.add(output.sliced(at, end - at));
        at = end;
    }
    return cut.text();
}

// Quotes the repository's own rules files. A file that cannot be opened, is not valid UTF-8 or is
// blank is skipped, and the result is empty when none remains.
QString DelegationTexts::repoRules(const QString& root) {
    QStringList sections;
    for (const char* name : {"AGENTS.md", "CLAUDE.md"}) {
        QFile file(QDir(root).filePath(QLatin1String(name)));
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QByteArray bytes = file.readAll();
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString decoded = decoder.decode(bytes);
        // The error state is known only after decoding. A file with invalid bytes is left out
        // whole, so no replacement characters reach the brief.
        if (decoder.hasError()) continue;
        const QString text = decoded.trimmed();
        if (text.isEmpty()) continue;
        // Cutting by graphemes keeps an emoji or accented letter in one piece. A text of 2500
        // characters keeps its first 2000, says so in its heading and ends with an ellipsis line;
        // one of exactly 2000 is not cut.
        const Graphemes characters(text);
        const bool cut = characters.size() > rulesLimit;
        const QString kept = cut ? characters.slice(0, rulesLimit).toString() : text;
        QStringList quoted;
        // Blank lines get a bare quote mark, so the file stays one unbroken Markdown quote.
        for (const QString& line : kept.split(QLatin1Char('\n')))
            quoted.append(line.isEmpty() ? QStringLiteral(">") : QStringLiteral("> ") + line);
        sections.append(QStringLiteral("Repository rules from ") + backticked(QLatin1String(name)) +
                        (cut ? QStringLiteral(" (first ") + QString::number(rulesLimit) + QStringLiteral(" characters)")
                             : QString()) +
                        QStringLiteral(":\n") + quoted.join(QLatin1Char('\n')) +
                        (cut ? QStringLiteral("\n> \u2026") : QString()));
    }
    return sections.join(QStringLiteral("\n\n"));
}

// The line each commit message must end with, chosen by the worker's engine. Engines without a
// case of their own get a trailer built from their display name.
QString DelegationTexts::commitTrailer(const Engine& worker) {
    if (worker.kind == Engine::claudeCode) return QStringLiteral("Co-Authored-By: Claude <noreply@anthropic.com>");
    if (worker.kind == Engine::codex) return QStringLiteral("Co-Authored-By: Codex <noreply@openai.com>");
    return QStringLiteral("Co-Authored-By: ") + displayName(worker) + QStringLiteral(" <noreply@ormiva.app>");
}

// Returns the reviewer's answer without its verdict lines, wherever they stand. Other lines are
// kept exactly as written, because the stripping of marks is done on a copy.
QString DelegationTexts::findings(const QString& answer) {
    QStringList kept;
    for (const QString& line : answer.split(QLatin1Char('\n'))) {
        QString bare = line.trimmed();
        const auto decoration = [](QChar c) { return c == u'*' || c == u'`' || c == u'_' || c == u' '; };
        while (!bare.isEmpty() && decoration(bare.front())) bare.remove(0, 1);
        while (!bare.isEmpty() && decoration(bare.back())) bare.chop(1);
        // For "**Verdict: approve**" the stars are stripped and the upper-case form matches, so
        // the line is dropped. A line such as "- VERDICT: approve" stays, since a dash is not
        // among the stripped marks.
        if (!bare.toUpper().startsWith(QLatin1String("VERDICT:"))) kept.append(line);
    }
    return kept.join(QLatin1Char('\n')).trimmed();
}

// Works on its own copy and changes only the output; the other fields pass through as they were.
CommandResult DelegationTexts::redacted(CommandResult result) {
    result.output = redactCredentials(result.output);
    return result;
}

// Describes what the branch in cwd has committed beyond the branch checked out in root. A failure
// of the base lookup or the summary is returned as readable text, so the caller always has a
// section to insert.
QString DelegationTexts::committedDiff(const QString& cwd, const QString& root, int budget) {
    const auto failed = [](const GitRun& run) {
        // A process that did not start has no useful exit code, so its error text is shown
        // instead.
        const QString summary = run.started ? QStringLiteral("exit ") + QString::number(run.exitCode) : run.error;
        return QStringLiteral("### Commits on the branch\n\nCould not diff against the base branch (") + summary +
               QStringLiteral("):\n```\n") + redactSecretShapes(run.error) + QStringLiteral("\n```\n");
    };
    // Runs in the main checkout, not in the worktree, because the branch checked out there serves
    // as the base.
    const GitRun base =
        runGit(root, {QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")});
    if (!base.succeeded()) return failed(base);
    // With base "main" the range is "main...HEAD". The three dots compare HEAD with the merge
    // base, so commits added to main later do not show up as changes of the worker, and
    // uncommitted edits are not included. The option before it keeps git from reading a branch
    // name as an option.
    const QStringList range = {QStringLiteral("--end-of-options"),
                               QString::fromUtf8(base.output).trimmed() + QStringLiteral("...HEAD")};
    const QStringList diff = {QStringLiteral("diff"), QStringLiteral("--no-color")};
    // A narrow summary: its bars say little, and every column it spends is one less of code.
    const GitRun stat =
        runGit(cwd, diff + QStringList{QStringLiteral("--stat=80"), QStringLiteral("--stat-graph-width=10")} + range);
    if (!stat.succeeded()) return failed(stat);
    // The patch is read a file at a time and cut as it comes, so the summary and the first
    // files' code are never lost to a size bound on the output, however large the branch.
    DiffFileCut cut(redactSecretShapes(QString::fromUtf8(stat.output) + QLatin1Char('\n')), budget);
    GitStream patch(cwd, diff + range);
    QString file;
    while (const std::optional<QByteArray> line = patch.nextLine()) {
        // A new file header closes the file collected so far. The emptiness test keeps the first
        // header from adding an empty piece.
        if (line->startsWith("diff --git ") && !file.isEmpty()) {
            cut.add(redactSecretShapes(file));
            file.clear();
        }
        file += QString::fromUtf8(*line) + QLatin1Char('\n');
    }
    // No header follows the last file, so it must be added after the loop or its changes would be
    // lost.
    if (!file.isEmpty()) cut.add(redactSecretShapes(file));
    const QString output = cut.text().trimmed();
    const QString heading = QStringLiteral("### Commits on the branch (against the main checkout's branch)\n\n");
    if (output.isEmpty()) return heading + QStringLiteral("No commits beyond the base branch.\n");
    return heading + QStringLiteral("```diff\n") + output + QStringLiteral("\n```\n");
}

QString DelegationTexts::ownedFilesRule() {
    return QStringLiteral("Change only the owned files listed below. Do not touch files outside the owned set. No new "
                          "dependencies. Do not push.");
}

// When the repository has no rules files the text ends in blank lines; brief trims them.
QString DelegationTexts::defaultRules(const QString& gitRoot) {
    return ownedFilesRule() + QStringLiteral("\n\n") + repoRules(gitRoot);
}

// Assembles the worker's instructions. The worktree and branch must exist first, because their
// names are written into the text.
Delegation::Brief DelegationTexts::brief(const QString& worktreePath, const QString& branch, const QString& gitRoot,
                                         const QString& goal, const QString& rules, const QStringList& ownedPaths,
                                         const QStringList& verify, const Engine& worker) {
    Delegation::Brief brief;
    brief.workspace = QStringLiteral("Work only in ") + backticked(worktreePath) + QStringLiteral(" on branch ") +
                      backticked(branch) + QStringLiteral(". It is a git worktree of ") + backticked(gitRoot) +
                      QStringLiteral("; the main checkout and every other worktree are off limits. Do not run `git "
                                     "worktree`, `git checkout` of other branches, or `git push`.");
    brief.goal = goal.trimmed();
    // The owned files are appended whichever rules were given, so custom rules do not lose the
    // list. With no owned paths, a line telling the worker to ask takes its place.
    brief.rules = rules.trimmed() + QStringLiteral("\n\nOwned files (the only paths you may change):\n") +
                  bulletList(ownedPaths, QStringLiteral("- (none listed \u2014 ask before touching anything beyond the "
                                                        "goal's files)"));
    brief.verification =
        QStringLiteral("Before you report, run these commands in the workspace; every one of them must pass:\n") +
        bulletList(verify, QStringLiteral("- (no commands given \u2014 run what the repository documents)")) +
        QStringLiteral("\n\nThe app runs them again after your last turn and trusts its own result, not your report. "
                       "A command that fails or does not finish counts as failed.");
    // The trailer shown here comes from the same engine value that runs the work, so the two must
    // be passed together.
    brief.completion = QStringLiteral("- Every change is committed on ") + backticked(branch) +
                       QStringLiteral("; `git status` shows a clean worktree.\n- Each commit message ends with the "
                                      "trailer line ") +
                       backticked(commitTrailer(worker)) +
                       QStringLiteral(".\n- Nothing is pushed.\n- Your last message is the report: per-file changes, "
                                      "what you verified (commands and results), what you left out and why.");
    return brief;
}

// A run without a failing command is reported as passed. The section begins with blank lines
// because the review prompts append it directly after the diff.
QString DelegationTexts::verificationSection(const Delegation::VerificationRun& run, const QString& cwd) {
    const std::optional<Delegation::CommandRun> failing = run.failing();
    const QString outcome = failing ? QStringLiteral(" \u2014 FAILED: ") + backticked(failing->command) +
                                          QLatin1Char(' ') + failing->failureText() + QLatin1Char('.')
                                    : QStringLiteral(" \u2014 every command passed.");
    return QStringLiteral("\n\n## Verification\n\nRun by the app in ") + backticked(cwd) +
           QStringLiteral(" after the worker's last turn") + outcome + QStringLiteral("\n\n```\n") + run.transcript() +
           QStringLiteral("\n```\n");
}

// Opens a review with the full context: task, transcript, diff and verification. An empty brief
// drops its whole section, heading included. The verdict is demanded in a fixed form on its own
// line, which is the form findings recognizes.
QString DelegationTexts::firstReviewPrompt(const QString& worker, const QString& cwd, const QString& renderedBrief,
                                           const QString& transcript, const QString& diff,
                                           const QString& verification) {
    QString prompt =
        QStringLiteral("Another agent (") + worker + QStringLiteral(") worked on this task in ") + backticked(cwd) +
        QStringLiteral(". Review its work critically: correctness, missed cases, risks. Do not redo the work. Name "
                       "concrete files and lines. Finish with a findings list (one bullet per finding, `path:line — "
                       "what and why`) and, as the very last line, exactly one of:\n`VERDICT: approve`, `VERDICT: "
                       "changes-requested`, `VERDICT: reject`. ") +
        Delegation::englishLine;
    if (!renderedBrief.isEmpty()) prompt += QStringLiteral("\n\n## The task the agent was given\n\n") + renderedBrief;
    // Redaction runs over the joined prompt, so the brief and the transcript are covered as well
    // as the parts that were redacted earlier.
    return redactSecretShapes(prompt + QStringLiteral("\n\n## Transcript\n\n") + transcript +
                              QStringLiteral("\n## Diff\n\n") + diff + verification);
}

// Refers to the same brief and to earlier findings without repeating them, so it only makes sense
// in the chat that received the first prompt.
QString DelegationTexts::followUpReviewPrompt(const QString& worker, std::int64_t round, const QString& transcript,
                                              const QString& diff, const QString& verification) {
    return redactSecretShapes(
        QStringLiteral("The worker (") + worker + QStringLiteral(") addressed your findings; this is round ") +
        QString::number(round) +
        QStringLiteral(". Review the updated work against the same brief: what is fixed, what is still wrong, what "
                       "is new. Finish with a findings list and, as the very last line, exactly one of `VERDICT: "
                       "approve`, `VERDICT: changes-requested`, `VERDICT: reject`. ") +
        Delegation::englishLine + QStringLiteral("\n\n## Latest turns\n\n") + transcript +
        QStringLiteral("\n## Diff\n\n") + diff + verification);
}

// One line for a status request, built from the latest verification and the latest review only.
// Their rounds are printed separately because they can lag behind the current one, as in "round
// 2/3 · verification: round 1, passed (2 commands) · verdict: round 1, changes-requested."
QString DelegationTexts::statusLine(const Delegation& delegation) {
    QString verification = QStringLiteral("not run yet");
    if (!delegation.verification.isEmpty()) {
        const Delegation::VerificationRun& run = delegation.verification.last();
        const QString round = QStringLiteral("round ") + QString::number(run.round) + QStringLiteral(", ");
        // Tested before the failing command, so that a run with nothing to execute is not reported
        // as passed with 0 commands.
        if (run.commands.isEmpty())
            verification = round + QStringLiteral("no commands configured");
        else if (const auto failing = run.failing())
            verification = round + QStringLiteral("failed: ") + failing->command + QStringLiteral(" (") +
                           failing->failureText() + QLatin1Char(')');
        else
            verification = round + QStringLiteral("passed (") + QString::number(run.commands.size()) +
                           QStringLiteral(" commands)");
    }
    QString verdict = QStringLiteral("not reviewed yet");
    if (!delegation.reviews.isEmpty()) {
        const Delegation::Review& review = delegation.reviews.last();
        // A review may have ended without a recognizable verdict; the line then says so instead of
        // implying a result.
        verdict = QStringLiteral("round ") + QString::number(review.round) + QStringLiteral(", ") +
                  review.verdict.value_or(QStringLiteral("missing verdict"));
    }
    const QString dot = QStringLiteral(" \u00b7 ");
    return delegation.title + dot + delegation.status.label() + dot + QStringLiteral("round ") +
           QString::number(delegation.round) + QLatin1Char('/') + QString::number(delegation.maxRounds) + dot +
           QStringLiteral("verification: ") + verification + dot + QStringLiteral("verdict: ") + verdict +
           QLatin1Char('.');
}
