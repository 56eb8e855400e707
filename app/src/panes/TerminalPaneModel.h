#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>
#include <variant>

#include "boundary/BoundaryEnums.h"
#include "boundary/BoundaryRecords.h"
#include "foundation/QVTrace.h"
#include "panes/TerminalInputWriter.h"
#include "panes/TerminalTranscript.h"

class Core;
class PtyOutputSink;
class PtySession;
class QVTerminalView;
class APITerminalDelegate;
struct TerminalLine;

// A failure of the local API's terminal operations: an HTTP status, a slug and a message.
struct TerminalAPIFailure {
    int status = 0;
    QString slug;
    QString message;
};

// The state of one terminal lane: a pseudo-terminal session of the core running the login shell
// or an engine's program, the view that shows it, and what other parts read from it (exit codes,
// whether the user typed, a suggested title, the reader transcript). Output travels from the
// core's reader thread through a bounded buffer to the view, fed at a pace that follows how
// visible the pane is. Main thread, except for the output sink.
class TerminalPaneModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A lane makes its terminal")
    Q_PROPERTY(QString presentation READ presentationName NOTIFY stateChanged)
    Q_PROPERTY(QVariant startError READ startErrorValue NOTIFY stateChanged)
    Q_PROPERTY(QVariant exitCode READ exitCodeValue NOTIFY stateChanged)
    Q_PROPERTY(bool isShell READ isShell NOTIFY stateChanged)
    Q_PROPERTY(QVariant agentExitCode READ agentExitCodeValue NOTIFY stateChanged)
    Q_PROPERTY(QVariant handbackError READ handbackErrorValue NOTIFY stateChanged)
    Q_PROPERTY(bool hadInput MEMBER hadInput NOTIFY stateChanged)
    Q_PROPERTY(QVariant suggestedTitle READ suggestedTitleValue NOTIFY stateChanged)
    Q_PROPERTY(TerminalTranscript* transcript READ transcriptObject CONSTANT)

public:
    enum class Presentation { focused, visible, hidden };
    static QString presentationName(Presentation presentation);

    static constexpr qsizetype pendingLimit = 4194304;
    static constexpr quint64 neverShownInterval = 250'000'000;
    static constexpr quint64 shownInterval = 33'000'000;
    // One feed holds the main thread at most about this long (half a frame), in pieces of at
    // most `feedPiece` bytes and `feedLines` line feeds (each line feed may scroll the whole
    // screen); what is left waits for the next turn of the event loop, after a redraw. A slice
    // also ends after `sliceLines` line feeds: the clock is read between pieces only, and a
    // thread that lost its core meanwhile would find its time gone only after the piece.
    static constexpr qint64 feedSliceNanoseconds = 8'000'000;
    static constexpr qsizetype feedPiece = 16384;
    static constexpr qsizetype feedLines = 128;
    static constexpr qsizetype sliceLines = 256;
    // How much of what is pending one slice reads for output to skip (a millisecond or so).
    static constexpr qsizetype skipWindow = 1048576;
    // How much of what is pending a flush feeds.
    enum class FeedLimit { slice, everything };

    // No engine: the user's login shell; else the engine's program with `args`.
    TerminalPaneModel(WorkspaceInfo workspace, std::optional<Engine> engine, std::optional<QString> cwd,
                      QStringList args, QObject* parent = nullptr);
    ~TerminalPaneModel() override;

    const QString id;
    QString laneID = QStringLiteral("unmounted");
    const WorkspaceInfo workspace;
    const std::optional<Engine> engine;
    const std::optional<QString> cwd;
    QStringList args;
    // The lane's creator sets it when `args` resume an earlier conversation.
    bool isResumeAttempt = false;
    // Input reached the engine's program (never set in a shell).
    bool hadInput = false;
    QString appliedStyleKey;
    int budgetDraws = 0;
    int budgetFeeds = 0;
    qint64 budgetBytes = 0;

    Presentation presentation() const { return presentation_; }
    QString presentationName() const { return presentationName(presentation_); }
    TerminalTranscript& transcript() { return *transcript_; }
    QVTerminalView* terminalView() const;
    const std::shared_ptr<PtySession>& session() const { return session_; }
    const std::shared_ptr<Core>& core() const { return core_; }
    QPair<int, int> size() const { return size_; }
    QDateTime startedAt() const { return startedAt_; }
    std::optional<QString> startError() const { return startError_; }
    std::optional<qint32> exitCode() const { return exitCode_; }
    bool isShell() const { return isShell_; }
    std::optional<qint32> agentExitCode() const { return agentExitCode_; }
    std::optional<QString> handbackError() const { return handbackError_; }
    std::optional<QString> suggestedTitle() const { return suggestedTitle_; }
    int titleProbes() const { return titleProbes_; }
    bool stopped() const;
    qsizetype pendingBytes() const;

    QVTerminalView* makeTerminalView(const QRectF& frame);
    void start(const std::shared_ptr<Core>& core, int cols, int rows);
    void setPresentation(Presentation presentation);
    // Bytes for the program (keys, pastes); written off the main thread, in order.
    void send(const QByteArray& bytes);
    void resize(int cols, int rows);
    void kill();

    // The local API's operations for a terminal no window shows.
    std::optional<TerminalAPIFailure> startForAPI(const std::shared_ptr<Core>& core);
    // The bytes go the way of the keys, written off the main thread; a terminal that is not
    // running fails at once.
    std::optional<TerminalAPIFailure> apiInput(const QByteArray& bytes);
    // {"cols", "rows", "lines"}, or the failure.
    std::variant<QVariantMap, TerminalAPIFailure> apiScreen();

    // Titles (the program's and the first prompt typed).
    void terminalTitleChanged(const QString& title);
    void probeTitleSoon();
    static bool genericTitle(const QString& title);
    static std::optional<QString> firstPrompt(const QStringList& lines);

    // Feeds what is pending, all of it or one slice (the rest then queued at once); with a
    // generation, only when that queued flush is still due.
    void flush(std::optional<quint64> expectedGeneration = std::nullopt, FeedLimit limit = FeedLimit::everything);
    void refreshTranscript();
    int cachedTranscriptRows() const { return int(transcriptRows_.size()); }

    // The pipeline the core's reader thread writes into; shared with the output sink.
    struct Pipeline;
    // A sink for the core: output into this pane's pipeline, the exit to the main thread.
    std::shared_ptr<PtyOutputSink> makeOutputSink() const;

signals:
    void stateChanged();
    // Output reached the view (tests wait for it).
    void fed(qsizetype bytes);
    // The view's selection appeared or went.
    void hasSelectionChanged();

private:
    friend class TerminalOutputSink;
    friend class APITerminalDelegate;

    struct CachedTranscriptRow {
        std::shared_ptr<const TerminalLine> line;
        quint64 generation = 0;
        TerminalTranscript::Row row;
    };
    struct Snapshot;

    QVariant startErrorValue() const;
    QVariant exitCodeValue() const;
    QVariant agentExitCodeValue() const;
    QVariant handbackErrorValue() const;
    QVariant suggestedTitleValue() const;
    TerminalTranscript* transcriptObject() const { return transcript_.get(); }

    void handleExit(qint32 code);
    void feedStatus(const QString& text);
    // Feeds pending output piece by piece; returns how much.
    qsizetype feedPending(FeedLimit limit);
    void writeSessionStartTrace();
    void noteFirstInput();
    bool isOwnDirectory(const QString& title) const;
    std::optional<QString> firstPromptInBuffer();
    void scheduleTranscriptRefresh(int delayMs);
    void snapshotStep(std::shared_ptr<Snapshot> snapshot);
    void finishSnapshot(const Snapshot& snapshot);

    Presentation presentation_ = Presentation::hidden;
    std::unique_ptr<TerminalTranscript> transcript_;
    QDateTime startedAt_ = QDateTime::currentDateTimeUtc();
    std::shared_ptr<Core> core_;
    QPair<int, int> size_{80, 24};
    std::shared_ptr<PtySession> session_;
    QPointer<QVTerminalView> terminalView_;
    std::unique_ptr<APITerminalDelegate> apiDelegate_;
    std::optional<QString> startError_;
    std::optional<qint32> exitCode_;
    bool isShell_ = false;
    std::optional<qint32> agentExitCode_;
    std::optional<QString> handbackError_;
    std::optional<QVTrace::Span> repaintSpan_;
    std::shared_ptr<Pipeline> pipeline_;
    quint64 hiddenGeneration_ = 0;
    bool transcriptRefreshScheduled_ = false;
    QHash<const TerminalLine*, CachedTranscriptRow> transcriptRows_;
    int transcriptBufferRevision_ = 0;
    bool snapshotInFlight_ = false;
    bool snapshotNeeded_ = false;
    std::optional<QString> suggestedTitle_;
    int titleProbes_ = 0;
    // Keys and pastes wait here, not on the main thread, while the program reads slowly.
    TerminalInputWriter inputWriter_;
};
