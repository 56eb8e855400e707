#pragma once

// The texts a delegation computes for its worker and reviewer: the repository rules quoted into
// a brief, the commit trailer, the findings of a review answer, the committed diff of the
// worker's branch, the worker's brief sections and the review prompts. No state.

#include <QString>
#include <QStringList>

#include "boundary/BoundaryEnums.h"
#include "boundary/BoundaryRecords.h"
#include "delegation/Delegation.h"

namespace DelegationTexts {

constexpr int verifyTimeoutSecs = 900;
constexpr int committedDiffBudget = 12000;

// "AGENTS.md" and "CLAUDE.md" of the folder, each cut to 2000 characters and quoted.
QString repoRules(const QString& root);
// The line the worker ends each commit message with.
QString commitTrailer(const Engine& worker);
// A reviewer's answer without its verdict lines.
QString findings(const QString& answer);
// The summary and the diff of the worktree's commits against the branch of the main checkout
// `root`, as a markdown section cut by DiffFileCut to `budget` characters, secret-shaped
// values redacted; never fails (a failure becomes the section's text). Blocks while git runs.
QString committedDiff(const QString& cwd, const QString& root, int budget);
// Diff output (the summary, a blank line, the patches) within `budget` characters, as
// DiffFileCut cuts it.
QString cutAtFiles(const QString& output, qsizetype budget);
// A command's output as it is stored and shown to a reviewer: credentials redacted.
CommandResult redacted(CommandResult result);

// The fixed first rule of every brief.
QString ownedFilesRule();
// The rules used when a request gives none.
QString defaultRules(const QString& gitRoot);
// The worker brief of a started delegation.
Delegation::Brief brief(const QString& worktreePath, const QString& branch, const QString& gitRoot, const QString& goal,
                        const QString& rules, const QStringList& ownedPaths, const QStringList& verify,
                        const Engine& worker);

// The review prompt's verification section.
QString verificationSection(const Delegation::VerificationRun& run, const QString& cwd);
// The review prompts carry the worker's transcript, files and command output, any of which may
// hold a secret: every value of a secret's shape in them is redacted, and code stays readable.
// The first prompt of a new reviewer chat.
QString firstReviewPrompt(const QString& worker, const QString& cwd, const QString& renderedBrief,
                          const QString& transcript, const QString& diff, const QString& verification);
// The prompt of a later round, to the same reviewer chat.
QString followUpReviewPrompt(const QString& worker, std::int64_t round, const QString& transcript, const QString& diff,
                             const QString& verification);

// The one-line status answer of a delegation.
QString statusLine(const Delegation& delegation);

}  // namespace DelegationTexts
