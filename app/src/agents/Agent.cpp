#include "agents/Agent.h"

#include <QTextBoundaryFinder>

namespace {

QString firstCharacter(const QString& word) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
    const qsizetype end = finder.toNextBoundary();
    return word.left(end < 0 ? word.size() : end);
}

}  // namespace

QString Agent::initials() const {
    QString result;
    int words = 0;
    for (const QString& word : name.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (words++ == 2) break;
        result += firstCharacter(word).toUpper();
    }
    return result;
}

Agent Agent::withFace(const QString& face) const {
    Agent copy = *this;
    copy.face = faceFromRawValue(face).value_or(this->face);
    return copy;
}

const QList<Agent::Face>& Agent::allFaces() {
    static const QList<Face> faces{Face::initials,    Face::brain,    Face::leaf,      Face::bolt,     Face::book,
                                   Face::hammer,      Face::sparkles, Face::globe,     Face::terminal, Face::paintbrush,
                                   Face::puzzlepiece, Face::shield,   Face::paperplane};
    return faces;
}

QString Agent::rawValue(Face face) {
    switch (face) {
        case Face::initials: return QStringLiteral("initials");
        case Face::brain: return QStringLiteral("brain");
        case Face::leaf: return QStringLiteral("leaf");
        case Face::bolt: return QStringLiteral("bolt");
        case Face::book: return QStringLiteral("book");
        case Face::hammer: return QStringLiteral("hammer");
        case Face::sparkles: return QStringLiteral("sparkles");
        case Face::globe: return QStringLiteral("globe");
        case Face::terminal: return QStringLiteral("terminal");
        case Face::paintbrush: return QStringLiteral("paintbrush");
        case Face::puzzlepiece: return QStringLiteral("puzzlepiece");
        case Face::shield: return QStringLiteral("shield");
        case Face::paperplane: return QStringLiteral("paperplane");
    }
    return {};
}

std::optional<Agent::Face> Agent::faceFromRawValue(const QString& value) {
    for (Face face : allFaces()) {
        if (rawValue(face) == value) return face;
    }
    return std::nullopt;
}
