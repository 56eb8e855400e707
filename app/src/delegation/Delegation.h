#pragma once

// A delegated coding task as plain values: the request it came from, the worker's brief, the
// verification runs and reviews, and its status machine (an event in, the new status and at
// most one effect for the store out). No state beyond the record, no I/O.

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

// The parts of a delegation, named inside it (Delegation::Request and the others).
// The task as its author states it: a "qv-delegation" block, the delegate tool or the sheet.
struct DelegationRequest {
    QString title;
    QString goal;
    QStringList ownedPaths;
    QString rules;
    QStringList verify;
    QString worker;
    QString reviewer = QStringLiteral("self");
    std::int64_t maxRounds = 2;
    bool start = false;
    bool operator==(const DelegationRequest&) const = default;

    // The request of the first protocol block of a chat text, when it is a "qv-delegation"
    // block that decodes and whose goal is not blank.
    static std::optional<DelegationRequest> parse(const QString& text);
    // The first problem of the request on its own.
    std::optional<QString> errorText() const;
    // The first owned path that leaves the folder `root` on disk, or cannot be checked.
    std::optional<QString> pathError(const QString& root) const;
    // Whether one owned path is acceptable as a path or glob relative to the repository.
    static bool relativePath(const QString& path);
};

struct DelegationBrief {
    QString workspace;
    QString goal;
    QString rules;
    QString verification;
    QString completion;
    bool operator==(const DelegationBrief&) const = default;
    // The five sections as markdown.
    QString render() const;
};

struct DelegationCommandRun {
    QString id;
    QString command;
    std::optional<std::int32_t> code;
    QString output;
    bool timedOut = false;
    bool operator==(const DelegationCommandRun&) const = default;
    bool passed() const { return code == 0 && !timedOut; }
    // "timed out", "did not start" or "exit <code>".
    QString failureText() const;
};

struct DelegationVerificationRun {
    QString id;
    std::int64_t round = 1;
    QDateTime at;
    QList<DelegationCommandRun> commands;
    bool operator==(const DelegationVerificationRun&) const = default;
    // The first command that did not pass.
    std::optional<DelegationCommandRun> failing() const;
    // The run as plain text for the reviewer.
    QString transcript() const;
};

struct DelegationReview {
    QString id;
    std::int64_t round = 1;
    QString engine;
    std::optional<QString> verdict;
    QString findings;
    QDateTime at;
    bool operator==(const DelegationReview&) const = default;
};

struct DelegationStatus {
    enum Kind { briefing, working, verifying, reviewing, changesRequested, ready, failed, merged, discarded };
    Kind kind = briefing;
    // The round of changesRequested.
    std::int64_t round = 0;
    // The verdict of ready, the reason of failed.
    QString text;

    DelegationStatus() = default;
    DelegationStatus(Kind kind, std::int64_t round = 0, QString text = {})
        : kind(kind), round(round), text(std::move(text)) {}

    static DelegationStatus changesRequestedIn(std::int64_t round) { return {changesRequested, round, {}}; }
    static DelegationStatus readyWith(const QString& verdict) { return {ready, 0, verdict}; }
    static DelegationStatus failedFor(const QString& reason) { return {failed, 0, reason}; }
    bool operator==(const DelegationStatus& other) const {
        return kind == other.kind && (kind != changesRequested || round == other.round) &&
               ((kind != ready && kind != failed) || text == other.text);
    }
    // The one display text of a status.
    QString label() const;
    // The name of the case as stored.
    static QString name(Kind kind);
    bool active() const {
        return kind == working || kind == verifying || kind == reviewing || kind == changesRequested;
    }
};

struct DelegationEvent {
    struct Verified {
        DelegationVerificationRun run;
        bool operator==(const Verified&) const = default;
    };
    struct Reviewed {
        DelegationReview review;
        bool operator==(const Reviewed&) const = default;
    };
    struct SentBack {
        QString text;
        bool operator==(const SentBack&) const = default;
    };
    enum Simple { workerTurnDone, workerPrompted, workerClosed, reviewerClosed, merged, discarded };
    std::variant<Verified, Reviewed, SentBack, Simple> value;
    bool operator==(const DelegationEvent&) const = default;
};

struct DelegationEffect {
    struct Review {
        std::int64_t round;
        DelegationVerificationRun verification;
        bool operator==(const Review&) const = default;
    };
    struct PromptWorker {
        QString text;
        bool operator==(const PromptWorker&) const = default;
    };
    struct Verify {
        bool operator==(const Verify&) const = default;
    };
    std::variant<Review, PromptWorker, Verify> value;
    bool operator==(const DelegationEffect&) const = default;
};

struct Delegation {
    using Request = DelegationRequest;
    using Brief = DelegationBrief;
    using CommandRun = DelegationCommandRun;
    using VerificationRun = DelegationVerificationRun;
    using Review = DelegationReview;
    using Status = DelegationStatus;
    using Event = DelegationEvent;
    using Effect = DelegationEffect;

    QString id;
    QString workspacePath;
    QString title;
    Brief brief;
    QString workerEngine;
    std::optional<QString> workerModel;
    std::optional<QString> workerEffort;
    QString reviewerEngine;
    std::int64_t maxRounds = 2;
    QStringList ownedPaths;
    QStringList verify;
    QString workerLaneId;
    std::optional<QString> reviewerLaneId;
    std::optional<Request> sourceRequest;
    std::optional<Request> pendingRequest;
    std::optional<QString> sourceLaneId;
    std::optional<QString> sourceItemId;
    std::optional<QString> sourceRequestTitle;
    std::int64_t round = 1;
    Status status;
    QList<VerificationRun> verification;
    QList<Review> reviews;
    QDateTime createdAt;
    bool seen = false;
    bool operator==(const Delegation&) const = default;

    // The sentence every message to a worker and every review prompt carries.
    static const QString englishLine;
    // The engines a request may name, in the order pickers show them.
    static const QStringList engineNames;

    // The status machine: applies an event accepted in the current status and returns the
    // work it asks for; an event that does not fit changes nothing.
    QList<Effect> apply(const Event& event);
    // The worker's first message.
    QString renderedBrief() const;
    // The findings sent back to the worker after a review that asked for changes.
    static QString findingsPrompt(const Review& review, std::int64_t round, const QString& reviewer);
    // The literal folder prefix of an owned path or pattern.
    static QString prefix(const QString& path);
    // The entries of a multi-line field (owned paths, verification commands): one per line,
    // spaces and tabs trimmed, empty lines and "#" comments dropped.
    static QStringList paths(const QString& text);
    // The pairs (mine, theirs), in order, whose literal prefixes are equal or one holds the other.
    static QList<std::pair<QString, QString>> overlaps(const QStringList& mine, const QStringList& theirs);
    // Default verification commands for the marker files found in the folders.
    static QStringList defaultVerification(const QStringList& folders);
};

// Views receive records and statuses as QVariant values.
Q_DECLARE_METATYPE(Delegation)
Q_DECLARE_METATYPE(DelegationStatus)
