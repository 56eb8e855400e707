/*
 * Turns one delegation record into the lines of its timeline, appended in a fixed order: the
 * start, the stage under way, the latest verification, the latest review and the outcome. It keeps
 * no state, so a caller gets a whole new list from each call and nothing is updated in place. Each
 * block tests the record on its own, which means that a finished stage and a running one can both
 * show. Helpers supply the plural ending, the engine's display name and the verdict's colour name.
 */
#include "delegation/DelegationTimeline.h"

#include "delegation/DelegationCardTexts.h"
#include "engines/EngineBinaryName.h"
#include "foundation/Graphemes.h"

namespace {

// Zero takes the plural too: 0 gives "0 owned paths", 1 gives "1 owned path".
QString plural(qsizetype count) { return count == 1 ? QString() : QStringLiteral("s"); }

QString engineName(const QString& binary) { return displayName(engineFromBinaryName(binary)); }

// The colour of a verdict: approve and reject exactly, anything else the accent.
QString verdictColor(const std::optional<QString>& verdict) {
    // An empty optional equals neither string, so a review without a verdict falls through to the
    // accent.
    if (verdict == QLatin1String("approve")) return QStringLiteral("success");
    if (verdict == QLatin1String("reject")) return QStringLiteral("danger");
    return QStringLiteral("accent");
}

}  // namespace

QList<DelegationTimelineLine> DelegationTimeline::lines(const Delegation& delegation,
                                                        const std::optional<QString>& busy,
                                                        const std::optional<QString>& mergedInto,
                                                        const QDateTime& now) {
    using S = Delegation::Status;
    using Line = DelegationTimelineLine;
    // Binds the one `now` of this call, so that the times on all lines are measured from the same
    // moment.
    const auto when = [&](const QDateTime& at) { return DelegationCardTexts::when(at, now); };
    const QString round = QString::number(delegation.round);
    const S::Kind status = delegation.status.kind;
    QList<Line> lines;

    // Counted through Graphemes because QString::size() counts UTF-16 units and would give 2 for a
    // single emoji outside the basic plane.
    const qsizetype characters = Graphemes(delegation.brief.render()).size();
    const qsizetype owned = delegation.ownedPaths.size();
    lines.append({QStringLiteral("play.circle"), QStringLiteral("textMuted"),
                  QStringLiteral("Started ") + when(delegation.createdAt) + QStringLiteral(" \u00b7 brief of ") +
                      QString::number(characters) + QStringLiteral(" characters, ") + QString::number(owned) +
                      QStringLiteral(" owned path") + plural(owned)});
    if (status == S::working)
        lines.append({QStringLiteral("circle.dotted"), QStringLiteral("working"),
                      QStringLiteral("Working \u00b7 round ") + round});
    // The busy text counts as well as the status, so with status working and this text both lines
    // appear. The match is exact, including the ellipsis character: a different wording drops the
    // line without any error.
    if (status == S::verifying || busy == QStringLiteral("Verifying\u2026")) {
        const qsizetype commands = delegation.verify.size();
        lines.append({QStringLiteral("circle.dotted"), QStringLiteral("working"),
                      QStringLiteral("Verifying \u00b7 ") + QString::number(commands) + QStringLiteral(" command") +
                          plural(commands)});
    }
    // The last recorded run stays visible while a new one is under way, so a "Verifying" line can
    // be followed by the previous result.
    if (!delegation.verification.isEmpty()) {
        const Delegation::VerificationRun& run = delegation.verification.last();
        // Without a failing command the run reads as passed, and the number shown is that of the
        // run's own commands, not of `delegation.verify`.
        if (const std::optional<Delegation::CommandRun> failing = run.failing())
            lines.append({QStringLiteral("xmark.circle"), QStringLiteral("danger"),
                          QStringLiteral("Verification failed ") + when(run.at) + QStringLiteral(" \u00b7 `") +
                              failing->command + QStringLiteral("` ") + failing->failureText(),
                          Line::Toggle::output});
        else
            lines.append({QStringLiteral("checkmark.circle"), QStringLiteral("success"),
                          QStringLiteral("Verified ") + when(run.at) + QStringLiteral(" \u00b7 ") +
                              QString::number(run.commands.size()) + QStringLiteral(" command") +
                              plural(run.commands.size()) + QStringLiteral(" passed"),
                          Line::Toggle::output});
    }
    if (status == S::reviewing)
        lines.append({QStringLiteral("circle.dotted"), QStringLiteral("accent"),
                      engineName(delegation.reviewerEngine) + QStringLiteral(" is reviewing \u00b7 round ") + round});
    // The round comes from the review, not from the delegation: with a review of round 1 and the
    // delegation in round 2, this line still says round 1. The findings button is left out when
    // there is no text to open.
    if (!delegation.reviews.isEmpty()) {
        const Delegation::Review& review = delegation.reviews.last();
        lines.append({QStringLiteral("text.magnifyingglass"), verdictColor(review.verdict),
                      QStringLiteral("Reviewed ") + when(review.at) + QStringLiteral(" by ") +
                          engineName(review.engine) + QStringLiteral(" \u00b7 VERDICT: ") +
                          review.verdict.value_or(QStringLiteral("none")) + QStringLiteral(" \u00b7 round ") +
                          QString::number(review.round),
                      review.findings.isEmpty() ? Line::Toggle::none : Line::Toggle::findings});
    }
    // At most one closing line; a status not listed here adds none.
    switch (status) {
        case S::ready:
            // In the ready status, `status.text` is read as a verdict: "approve" makes the flag
            // green, "reject" red, other text the accent.
            lines.append({QStringLiteral("flag.checkered"), verdictColor(delegation.status.text),
                          QStringLiteral("Ready \u00b7 ") + delegation.status.label() +
                              QStringLiteral(". Merge, open a PR, or discard \u2014 your call")});
            break;
        case S::failed:
            lines.append({QStringLiteral("exclamationmark.circle"), QStringLiteral("danger"),
                          QStringLiteral("Failed \u00b7 ") + delegation.status.text});
            break;
        case S::merged:
            lines.append({QStringLiteral("arrow.triangle.merge"), QStringLiteral("success"),
                          QStringLiteral("Merged into ") + mergedInto.value_or(QStringLiteral("the main checkout"))});
            break;
        case S::discarded:
            lines.append({QStringLiteral("trash"), QStringLiteral("textMuted"),
                          QStringLiteral("Discarded \u00b7 the worktree and branch are gone")});
            break;
        default: break;
    }
    return lines;
}
