#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

// A named agent, as the views that show its face and the composer read it.
struct Agent {
    Q_GADGET
    QML_VALUE_TYPE(agent)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString face READ faceValue)
    Q_PROPERTY(QString initials READ initials)

public:
    // Stored as text equal to the case name.
    enum class Face {
        initials,
        brain,
        leaf,
        bolt,
        book,
        hammer,
        sparkles,
        globe,
        terminal,
        paintbrush,
        puzzlepiece,
        shield,
        paperplane,
    };

    QString name;
    Face face = Face::initials;
    QString id;
    // The program name of the agent's engine ("claude", "codex", …).
    QString engine;

    // The first character of each of the first two space-separated words, upper-cased.
    QString initials() const;
    QString faceValue() const { return rawValue(face); }
    // A copy with only the face replaced.
    Q_INVOKABLE Agent withFace(const QString& face) const;

    static QString rawValue(Face face);
    static std::optional<Face> faceFromRawValue(const QString& value);
    static const QList<Face>& allFaces();

    friend bool operator==(const Agent&, const Agent&) = default;
};

Q_DECLARE_METATYPE(Agent)
