#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QThreadPool>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "boundary/BoundaryEnums.h"
#include "panes/TerminalTranscriptBlock.h"

// A terminal's reader blocks, kept current only while a reader shows them. Captures of the
// terminal's text are parsed one at a time on the transcript's own serial queue (the newest
// waiting capture replaces older ones); results come back to the main thread with block ids
// kept stable from one parse to the next. Every operation runs on the main thread.
class TerminalTranscript : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A terminal pane owns its transcript")
    Q_PROPERTY(QVariantList blocks READ blockValues NOTIFY blocksChanged)

public:
    using Block = TerminalTranscriptBlock;

    struct Row {
        QString text;
        // Continues the previous row: one logical line wrapped onto several rows.
        bool wrapped = false;
        bool operator==(const Row&) const = default;
    };
    struct Rows {
        QList<Row> rows;
        int columns = 0;
        // Where the lines that are parsed are written, owner-only; only when asked for.
        std::optional<QString> dump;
    };
    using Input = std::variant<QStringList, Rows>;

    static constexpr qsizetype linesLimit = 3000;

    explicit TerminalTranscript(std::optional<Engine> engine, QObject* parent = nullptr);
    ~TerminalTranscript() override;

    const std::optional<Engine>& engine() const { return engine_; }
    const QList<Block>& blocks() const { return blocks_; }
    QVariantList blockValues() const;

    Q_INVOKABLE void beginReading();
    Q_INVOKABLE void endReading();
    void enqueue(Input input);
    Q_INVOKABLE void clear();

    std::function<void()> onNeedsRefresh;
    std::function<void()> onReadingStopped;

    int visibleReaders() const { return visibleReaders_; }
    // The pane model sets it to 0 when the terminal stops.
    void setVisibleReaders(int readers) { visibleReaders_ = readers; }
    quint64 refreshGeneration() const { return refreshGeneration_; }
    bool inFlight() const { return inFlight_; }

    // The logical lines of a capture: wrapped rows joined, NULs as spaces, the last 3000 kept.
    static QStringList linesOf(const Input& input);
    // Writes the lines, joined by line feeds, owner-only and atomically; false when it failed.
    static bool writeDump(const QString& path, const QStringList& lines);

signals:
    void blocksChanged();
    // A parse run went onto the queue (tests count them).
    void parseStarted();

private:
    struct QueueState;

    void startPending();
    void finishRun(quint64 generation, const QList<Block>& result);

    const std::optional<Engine> engine_;
    QList<Block> blocks_;
    quint64 refreshGeneration_ = 0;
    int visibleReaders_ = 0;
    bool inFlight_ = false;
    std::optional<Input> pendingInput_;
    std::shared_ptr<QueueState> queueState_;
    QThreadPool queue_;
};
