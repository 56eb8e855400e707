/*
 * Turns face identifiers into display titles, spoken labels and the picker's list; apart from one
 * special case, a title is the identifier with its first letter capitalised.
 */
#include "design/AgentFaces.h"

QString AgentFaces::title(const QString& face) {
    if (face == QLatin1String("puzzlepiece")) return QStringLiteral("Puzzle piece");
    if (face.isEmpty()) return face;
    return face.left(1).toUpper() + face.mid(1).toLower();
}

QString AgentFaces::accessibilityLabel(const Agent& agent) {
    return agent.name + QStringLiteral(", ") + title(agent.faceValue());
}

QStringList AgentFaces::allFaces() {
    QStringList faces;
    for (Agent::Face face : Agent::allFaces()) faces.append(Agent::rawValue(face));
    return faces;
}
