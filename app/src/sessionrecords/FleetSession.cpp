/*
 * Derives two things from a fleet's seats without changing the session: the text that tells one
 * seat about its own branch and its siblings, and a preset that counts the engines of the seats
 * that did work.
 */
#include "sessionrecords/FleetSession.h"

#include <QStringList>
#include <algorithm>

#include "engines/EngineBinaryName.h"
#include "sessionrecords/LayoutRecord.h"

namespace {

QString engineDisplayName(const QString& binary) {
    if (binary == QLatin1String("shell")) return QStringLiteral("Shell");
    if (binary == QLatin1String("files")) return QStringLiteral("Files");
    if (binary == QLatin1String("browser")) return QStringLiteral("Browser");
    return displayName(engineFromBinaryName(binary));
}

QString quoted(const QString& text) { return QLatin1Char('`') + text + QLatin1Char('`'); }

}  // namespace

QString FleetSession::preamble(const Seat& seat) const {
    QStringList lines{QStringLiteral("## Fleet coordination"),
                      QStringLiteral("Your branch: ") + quoted(seat.branch) + QStringLiteral(" (") +
                          engineDisplayName(seat.engine) + QLatin1Char(')'),
                      QStringLiteral("Shared base branch: ") + quoted(baseBranch), QStringLiteral("Sibling branches:")};
    // Remembers the length after the fixed lines, so a loop that adds no sibling can be noticed
    // and "None" written under the heading. Seats are told apart by lane id, so two seats with the
    // same engine still list each other.
    const qsizetype before = lines.size();
    for (const Seat& sibling : seats)
        if (sibling.laneId != seat.laneId)
            lines.append(QStringLiteral("- ") + engineDisplayName(sibling.engine) + QStringLiteral(": ") +
                         quoted(sibling.branch));
    if (lines.size() == before) lines.append(QStringLiteral("None"));
    lines.append(QStringLiteral("Work only on your branch; the others solve the same task"));
    return lines.join(QLatin1Char('\n'));
}

std::optional<SessionPreset> FleetSession::preset(const QSet<QString>& workedLaneIds) const {
    SessionPreset preset;
    for (const Seat& seat : seats) {
        if (!workedLaneIds.contains(seat.laneId)) continue;
        // Groups by engine in order of first appearance: worked seats with engines A, B, A become
        // A with count 2, then B with count 1.
        const auto same = std::find_if(preset.seats.begin(), preset.seats.end(),
                                       [&](const SessionPreset::Seat& entry) { return entry.engine == seat.engine; });
        if (same == preset.seats.end())
            preset.seats.append(SessionPreset::Seat{seat.engine, 1});
        else
            ++same->count;
    }
    // With no worked seat there is nothing to offer, and the caller gets no preset instead of an
    // empty one.
    if (preset.seats.isEmpty()) return std::nullopt;
    preset.id = newUuidText();
    preset.name = QStringLiteral("Fleet \u00b7 successful seats");
    preset.asThread = asThread;
    preset.worktree = true;
    preset.prompt = prompt;
    return preset;
}
