/*
 * Makes agent records, shortens overlong texts in them, and derives the initials and the face
 * names. A face travels as text: rawValue() writes it, and faceFromRawValue() reads it by trying
 * rawValue() on the faces that allFaces() lists, so the two directions cannot disagree. A new face
 * needs its entry in both the list and the switch.
 */
#include "agents/Agent.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QUuid>

#include "foundation/Graphemes.h"

namespace {

// 2001-01-01 00:00:00 UTC in milliseconds since 1970, the epoch of `createdAt`.
constexpr qint64 referenceEpochMs = 978307200000;
constexpr int colorSlots = 6;

}  // namespace

QStringList Agent::cutToLimits() {
    QStringList cut;
    const auto bound = [&](QString& text, qsizetype limit, const char* field) {
        if (cutToCharacters(text, limit)) cut.append(QLatin1String(field));
    };
    bound(name, nameLimit, "name");
    bound(brief, briefLimit, "brief");
    bound(engine, wordLimit, "engine");
    // An unset model or home folder stays unset and is not reported.
    if (model) bound(*model, wordLimit, "model");
    if (homePath) bound(*homePath, pathLimit, "home folder");
    return cut;
}

Agent Agent::create(const QString& name, const QString& brief, const QString& engine,
                    const std::optional<QString>& model, const std::optional<QString>& homePath) {
    Agent agent;
    agent.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    agent.name = name;
    agent.brief = brief;
    agent.engine = engine;
    agent.model = model;
    agent.homePath = homePath;
    // The upper bound is exclusive, which gives 0 to 5.
    agent.color = QRandomGenerator::global()->bounded(colorSlots);
    // Whole milliseconds are subtracted first and divided after, so the fraction is kept:
    // 978307201500 gives 1.5.
    agent.createdAt = double(QDateTime::currentMSecsSinceEpoch() - referenceEpochMs) / 1000.0;
    return agent;
}

QString Agent::initials() const {
    QString result;
    // Skipping empty parts keeps at(0) below valid, as no word is empty, and lets repeated spaces
    // pass: "Ada  Mary King" gives "AM". A name of spaces alone gives an empty text.
    const QStringList words = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // toUpper maps fully: one character may become several ("ß" becomes "SS").
    for (const QString& word : words.mid(0, 2)) result += Graphemes(word).at(0).toString().toUpper();
    return result;
}

Agent Agent::withFace(const QString& face) const {
    Agent copy = *this;
    // An unknown face name leaves the face as it was.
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
    // Reached only by a value outside the enum, since every case above returns.
    return {};
}

std::optional<Agent::Face> Agent::faceFromRawValue(const QString& value) {
    for (Face face : allFaces()) {
        // The match is exact, so "Leaf" finds nothing.
        if (rawValue(face) == value) return face;
    }
    return std::nullopt;
}
