#pragma once

#include <QList>
#include <QString>

// A recipe for the New-session sheet: the engines with their seat counts, chats or
// terminals, own worktrees or the shared checkout, and the first prompt.
struct SessionPreset {
    struct Seat {
        QString engine;  // binary name
        qint64 count = 1;
        bool operator==(const Seat&) const = default;
    };

    QString id;
    QString name;
    QList<Seat> seats;
    bool asThread = false;
    bool worktree = false;
    QString prompt;
    bool operator==(const SessionPreset&) const = default;

    // A name that is not blank, at least one seat, each engine named once and not empty, and
    // every count from 1 to 4.
    bool isValid() const;
};
