#pragma once

#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "updates/FeedItem.h"

// The answers the feed updater takes to its questions.
enum class FeedChoice { skip = 0, install = 1, dismiss = 2 };

// What the feed updater tells, and asks, as it works: each report arrives on the main thread.
// The handlers it hands over may be kept and called later (cancel, retry) or once (reply,
// acknowledgement).
class FeedUpdaterDriver {
public:
    using Reply = std::function<void(FeedChoice)>;
    using Handler = std::function<void()>;

    // The stage of a found update that is already being installed.
    static constexpr int installingStage = 2;

    virtual ~FeedUpdaterDriver() = default;

    virtual void userCheckBegan(Handler cancel) = 0;
    virtual void updateFound(const FeedItem& item, int stage, Reply reply) = 0;
    virtual void noUpdateFound(const QString& description, Handler acknowledge) = 0;
    virtual void updaterFailed(const QString& description, Handler acknowledge) = 0;
    virtual void downloadBegan(Handler cancel) = 0;
    virtual void downloadLengthKnown(quint64 bytes) = 0;
    virtual void downloadReceived(quint64 bytes) = 0;
    virtual void extractionBegan() = 0;
    virtual void extractionProgressed(double fraction) = 0;
    virtual void readyToInstall(Reply reply) = 0;
    virtual void installing(bool applicationQuit, Handler retryTermination) = 0;
    virtual void installedAndRelaunched(Handler acknowledge) = 0;
    virtual QSet<QString> allowedChannels() const = 0;
    virtual void validUpdateFound(const FeedItem& item) = 0;
    virtual void cycleFinished(const std::optional<QString>& error) = 0;
};
