/*
 * Takes captures of a terminal's text on the main thread, turns them into blocks on a one-thread
 * pool and publishes the result back on the main thread. At most one run is in flight; a capture
 * that arrives meanwhile waits in pendingInput_, and finishRun starts it. What one parse needs
 * from the one before lives in QueueState, whose contents only pool tasks touch after
 * construction, so it needs no lock. refreshGeneration_ ties a run to the moment it started, so a
 * clear in between discards its result.
 */
#include "panes/TerminalTranscript.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QSaveFile>
#include <QSet>
#include <QThread>
#include <QVariantMap>

#include "panes/TerminalTranscriptParser.h"

namespace {

void assertTranscriptOnMainThread() {
    Q_ASSERT_X(QThread::currentThread() == QCoreApplication::instance()->thread(), "TerminalTranscript",
               "called off the main thread");
}

// The kind names hold no NUL, so the separator keeps kind and text apart. The detail is left out:
// a block whose duration alone changes still matches.
QString blockKey(const TerminalTranscriptBlock& block) {
    return TerminalTranscriptBlock::kindName(block.kind) + QChar(0) + block.text;
}

}  // namespace

// What only the serial queue reads and writes.
struct TerminalTranscript::QueueState {
    std::optional<Engine> engine;
    QList<Block> previous;
    std::optional<QStringList> previousLines;
    qint64 nextBlockID = 0;

    QList<Block> identify(QList<Block> fresh);
    QList<Block> parse(const Input& input);
};

TerminalTranscript::TerminalTranscript(std::optional<Engine> engine, QObject* parent)
    : QObject(parent), engine_(std::move(engine)), queueState_(std::make_shared<QueueState>()) {
    queueState_->engine = engine_;
    // One thread makes the pool a serial queue: tasks run in the order they were started, which
    // clear() relies on.
    queue_.setMaxThreadCount(1);
    queue_.setThreadPriority(QThread::LowPriority);
    queue_.setObjectName(QStringLiteral("qv.terminal-transcript"));
}

TerminalTranscript::~TerminalTranscript() {
    // A run that is still going finds the transcript gone and publishes nothing.
    queueState_.reset();
    // A run that locked the state before the reset keeps it alive until it returns; the result it
    // posts then meets a null QPointer.
    queue_.waitForDone();
}

QVariantList TerminalTranscript::blockValues() const {
    QVariantList values;
    for (const Block& block : blocks_) {
        QVariantMap value;
        value.insert(QStringLiteral("id"), block.id);
        value.insert(QStringLiteral("kind"), Block::kindName(block.kind));
        value.insert(QStringLiteral("text"), block.text);
        value.insert(QStringLiteral("detail"), block.detail.value_or(QString()));
        values.append(value);
    }
    return values;
}

void TerminalTranscript::beginReading() {
    assertTranscriptOnMainThread();
    if (visibleReaders_++ == 0 && onNeedsRefresh) onNeedsRefresh();
}

void TerminalTranscript::endReading() {
    assertTranscriptOnMainThread();
    const int before = visibleReaders_;
    // The count may already have been set to 0 from outside, hence the clamp; a call at 0 still
    // clears and reports the stop.
    visibleReaders_ = std::max(0, visibleReaders_ - 1);
    if (before > 1) return;
    clear();
    if (onReadingStopped) onReadingStopped();
}

void TerminalTranscript::enqueue(Input input) {
    assertTranscriptOnMainThread();
    if (visibleReaders_ < 1) return;
    pendingInput_ = std::move(input);
    startPending();
}

void TerminalTranscript::clear() {
    assertTranscriptOnMainThread();
    // A run in flight carries the old number, so finishRun drops its blocks. The task below queues
    // behind that run, which would otherwise fill the queue's memory again. nextBlockID keeps
    // counting, so ids do not come back after a clear.
    ++refreshGeneration_;
    pendingInput_.reset();
    blocks_.clear();
    emit blocksChanged();
    queue_.start([state = std::weak_ptr<QueueState>(queueState_)] {
        if (const auto queue = state.lock()) {
            queue->previous.clear();
            queue->previousLines.reset();
        }
    });
}

void TerminalTranscript::startPending() {
    if (inFlight_ || !pendingInput_) return;
    Input input = std::move(*pendingInput_);
    pendingInput_.reset();
    // Set before parseStarted goes out: a slot that calls enqueue then only replaces the pending
    // capture.
    inFlight_ = true;
    const quint64 generation = refreshGeneration_;
    emit parseStarted();
    queue_.start([state = std::weak_ptr<QueueState>(queueState_), self = QPointer<TerminalTranscript>(this),
                  input = std::move(input), generation] {
        const auto queue = state.lock();
        if (!queue) return;
        QList<Block> result = queue->parse(input);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, generation, result = std::move(result)] {
            if (self) self->finishRun(generation, result);
        });
    });
}

void TerminalTranscript::finishRun(quint64 generation, const QList<Block>& result) {
    if (visibleReaders_ > 0 && generation == refreshGeneration_ && result != blocks_) {
        blocks_ = result;
        emit blocksChanged();
    }
    // Reached for a discarded result too; otherwise later captures would wait forever.
    inFlight_ = false;
    startPending();
}

QStringList TerminalTranscript::linesOf(const Input& input) {
    if (const auto* lines = std::get_if<QStringList>(&input)) return *lines;
    const Rows& rows = std::get<Rows>(input);
    QStringList lines;
    for (const Row& row : rows.rows) {
        QString text = row.text;
        text.replace(QChar(0), QChar(u' '));
        if (row.wrapped && !lines.isEmpty())
            lines.last() += text;
        else
            lines.append(text);
    }
    if (lines.size() > linesLimit) lines.remove(0, lines.size() - linesLimit);
    if (rows.dump) writeDump(*rows.dump, lines);
    return lines;
}

bool TerminalTranscript::writeDump(const QString& path, const QStringList& lines) {
    if (!QDir().mkpath(QFileInfo(path).path())) return false;
    QSaveFile file(path);
    // Owner-only before a byte is written: the lines are the user's terminal output.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    file.write(lines.join(u'\n').toUtf8());
    // QSaveFile remembers a failed write: commit then returns false and leaves an earlier file in
    // place.
    return file.commit();
}

QList<TerminalTranscriptBlock> TerminalTranscript::QueueState::parse(const Input& input) {
    const QStringList lines = linesOf(input);
    // previousLines has no value before the first parse and after a clear, so even a capture
    // without lines is not mistaken for a repeat.
    if (previousLines == lines) return previous;
    previous = identify(TerminalTranscriptParser::blocksOf(engine, lines));
    previousLines = lines;
    return previous;
}

QList<TerminalTranscriptBlock> TerminalTranscript::QueueState::identify(QList<Block> fresh) {
    QHash<QString, QList<qint64>> byKey;
    // Walking backwards puts the earliest block's id last in each list, so takeLast hands the ids
    // of equal blocks out from top to bottom.
    for (auto block = previous.crbegin(); block != previous.crend(); ++block) byKey[blockKey(*block)].append(block->id);

    QSet<qint64> used;
    QList<bool> matched(fresh.size(), false);
    for (qsizetype k = 0; k < fresh.size(); ++k) {
        QList<qint64>& ids = byKey[blockKey(fresh[k])];
        if (ids.isEmpty()) continue;
        fresh[k].id = ids.takeLast();
        used.insert(fresh[k].id);
        matched[k] = true;
    }
    // Blocks without an exact match may keep the id at their own position. After A=0, B=1, a fresh
    // A and a longer B keep 0 and 1; a fresh B and C give B its 1 by key, and C, finding 1 used,
    // gets a new id.
    for (qsizetype k = 0; k < fresh.size(); ++k) {
        if (matched[k]) continue;
        Block& block = fresh[k];
        bool positional = false;
        if (k < previous.size()) {
            const Block& old = previous[k];
            positional = !used.contains(old.id) && old.kind == block.kind &&
                         (block.text.startsWith(old.text) || old.text.startsWith(block.text) ||
                          old.toolCall() == block.toolCall());
        }
        block.id = positional ? previous[k].id : nextBlockID++;
        used.insert(block.id);
    }
    return fresh;
}
