#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <optional>

// A named agent: a saved persona of an engine with its brief, the look of its face and who may
// ask it questions. A plain value; identified by `id`.
struct Agent {
    Q_GADGET
    QML_VALUE_TYPE(agent)
    Q_PROPERTY(QString id MEMBER id)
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

    // Which chats may ask the agent a question.
    struct Grants {
        // Either any chat, or only the chats of the listed agents, in order.
        struct Askers {
            // None: anyone.
            std::optional<QStringList> agents;

            static Askers anyone() { return {}; }
            static Askers only(const QStringList& agentIds) { return {agentIds}; }
            friend bool operator==(const Askers&, const Askers&) = default;
        };

        bool canBeAsked = true;
        Askers askers;

        friend bool operator==(const Grants&, const Grants&) = default;
    };

    // Fields in the order their keys are written.
    QString id;
    QString name;
    QString brief;
    // The program name of the agent's engine ("claude", "codex", …).
    QString engine;
    // None: the engine's default model.
    std::optional<QString> model;
    std::optional<QString> homePath;
    // A colour slot: new agents get 0 to 5, any integer is kept.
    qint64 color = 0;
    // Seconds since 2001-01-01 00:00:00 UTC, kept exactly as read.
    double createdAt = 0;
    Face face = Face::initials;
    Grants grants;

    // A new agent: a fresh upper-case UUID, a random colour slot from 0 to 5, created now, the
    // initials face, and open to questions from any chat.
    static Agent create(const QString& name, const QString& brief, const QString& engine,
                        const std::optional<QString>& model, const std::optional<QString>& homePath);

    // The first character of each of the first two space-separated words, upper-cased.
    QString initials() const;
    QString faceValue() const { return rawValue(face); }
    // A copy with only the face replaced.
    Q_INVOKABLE Agent withFace(const QString& face) const;

    // The longest texts an agent keeps, in characters: longer ones would hold the window while it
    // lays them out. A brief of a megabyte is kept whole.
    static constexpr qsizetype nameLimit = 200;
    static constexpr qsizetype briefLimit = 1024 * 1024;
    static constexpr qsizetype wordLimit = 256;  // the engine and the model
    static constexpr qsizetype pathLimit = 4096;
    // Cuts each text longer than its limit; what was cut ("name", "brief", …), empty when nothing.
    QStringList cutToLimits();

    static QString rawValue(Face face);
    static std::optional<Face> faceFromRawValue(const QString& value);
    static const QList<Face>& allFaces();

    friend bool operator==(const Agent&, const Agent&) = default;
};

Q_DECLARE_METATYPE(Agent)
