/*
 * Runs one terminal: it spawns an engine or a shell, feeds the program's output to the view in
 * slices, passes input on and handles the exit. Output reaches the pipeline from the sink, and
 * flush() moves it to the view on the main thread, queuing itself again after each slice that fed
 * something. When an engine exits, a shell takes its place in the same terminal. The pipeline's
 * lock guards what the reader's thread shares with this class, and its generation number cancels
 * flushes that were queued earlier. After kill() the model cannot start again.
 */
#include "panes/TerminalPaneModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <limits>

#include "bridge/CoreError.h"
#include "bridge/CoreProxies.h"
#include "engines/EngineBinaryName.h"
#include "engines/EngineInstallHint.h"
#include "foundation/CommandBus.h"
#include "panes/APITerminalDelegate.h"
#include "panes/QVTerminalView.h"
#include "panes/TerminalBudget.h"
#include "panes/TerminalOutputSink.h"
#include "sessionrecords/LayoutRecord.h"

namespace {

// Q_ASSERT_X checks nothing in a build with QT_NO_DEBUG, so callers must keep to the thread
// themselves.
void assertMainThread() {
    Q_ASSERT_X(QThread::currentThread() == QCoreApplication::instance()->thread(), "TerminalPaneModel",
               "called off the main thread");
}

QVariant optionalValue(const std::optional<QString>& value) { return value ? QVariant(*value) : QVariant(); }

// A failed start in words, with how to install an engine's program that is missing.
QString startFailure(const CoreError& error, const std::optional<Engine>& engine) {
    // For a missing program error.text is the program's name; it also serves as the display name
    // when there is no engine.
    if (error.kind != CoreError::EngineUnavailable) return u"The terminal could not start: "_qs + error.text;
    const QString name = engine ? displayName(*engine) : error.text;
    QString text = name + u" is not installed: \""_qs + error.text + u"\" is not on the login shell's PATH."_qs;
    if (const QString hint = engine ? installHint(*engine) : QString(); !hint.isEmpty())
        text += u" To install it: "_qs + hint;
    return text;
}
QVariant optionalValue(const std::optional<qint32>& value) { return value ? QVariant(*value) : QVariant(); }

}  // namespace

QString TerminalPaneModel::presentationName(Presentation presentation) {
    switch (presentation) {
        case Presentation::focused: return QStringLiteral("focused");
        case Presentation::visible: return QStringLiteral("visible");
        case Presentation::hidden: return QStringLiteral("hidden");
    }
    return {};
}

// The transcript is built from this->engine because the parameter of the same name has been moved
// from by then. This needs engine to be declared before transcript_ in the class.
TerminalPaneModel::TerminalPaneModel(WorkspaceInfo workspace, std::optional<Engine> engine, std::optional<QString> cwd,
                                     QStringList args, QObject* parent)
    : QObject(parent), id(newUuidText()), workspace(std::move(workspace)), engine(std::move(engine)),
      cwd(std::move(cwd)), args(std::move(args)), transcript_(std::make_unique<TerminalTranscript>(this->engine)),
      pipeline_(std::make_shared<Pipeline>()) {
    pipeline_->model = this;
    transcript_->onNeedsRefresh = [self = QPointer(this)] {
        if (self) self->scheduleTranscriptRefresh(0);
    };
    transcript_->onReadingStopped = [self = QPointer(this)] {
        if (self) self->transcriptRows_.clear();
    };
}

TerminalPaneModel::~TerminalPaneModel() {
    {
        // stopped is set before the wake-up below, so a reader waiting for room in onOutput() sees
        // it and returns. A wake-up alone would send it back to waiting.
        std::lock_guard lock(pipeline_->lock);
        pipeline_->stopped = true;
        pipeline_->pending.clear();
    }
    pipeline_->room.notify_all();
    // Closing waits neither for the program nor for the writer: the kill ends a write that
    // waits, and the program after a grace if it ignores the hang-up.
    inputWriter_.cancel();
    if (session_) session_->kill();
    // Deleting a child removes it from its parent, so QObject's destructor does not delete the
    // view again.
    if (terminalView_) delete terminalView_.data();
}

// The lock is not recursive: neither this nor pendingBytes() may be called while holding it.
bool TerminalPaneModel::stopped() const {
    std::lock_guard lock(pipeline_->lock);
    return pipeline_->stopped;
}

qsizetype TerminalPaneModel::pendingBytes() const {
    std::lock_guard lock(pipeline_->lock);
    return pipeline_->pending.size();
}

QVariant TerminalPaneModel::startErrorValue() const { return optionalValue(startError_); }
QVariant TerminalPaneModel::exitCodeValue() const { return optionalValue(exitCode_); }
QVariant TerminalPaneModel::agentExitCodeValue() const { return optionalValue(agentExitCode_); }
QVariant TerminalPaneModel::handbackErrorValue() const { return optionalValue(handbackError_); }
QVariant TerminalPaneModel::suggestedTitleValue() const { return optionalValue(suggestedTitle_); }

QVTerminalView* TerminalPaneModel::terminalView() const { return terminalView_; }

QVTerminalView* TerminalPaneModel::makeTerminalView(const QRectF& frame) {
    if (QVTrace::stderrEnabled()) QVTerminalView::installCountingDraw();
    // The old view lives until the event loop deletes it, while terminalView_ already points to
    // the new one.
    if (terminalView_) terminalView_->deleteLater();
    auto* view = new QVTerminalView(frame);
    view->setParent(this);
    view->paneModel = this;
    connect(view, &QVTerminalView::hasSelectionChanged, this, &TerminalPaneModel::hasSelectionChanged);
    terminalView_ = view;
    return view;
}

// Each session gets a sink of its own, but they share one pipeline, so a shell's output follows
// the engine's in the same buffer.
std::shared_ptr<PtyOutputSink> TerminalPaneModel::makeOutputSink() const {
    return std::make_shared<TerminalOutputSink>(pipeline_);
}

// Does nothing while a session exists or after kill(). The core and the size are kept because
// handleExit() needs them to start a replacement.
void TerminalPaneModel::start(const std::shared_ptr<Core>& core, int cols, int rows) {
    if (stopped() || session_) return;
    if (QVTrace::stderrEnabled()) TerminalBudget::shared().registerModel(*this);
    core_ = core;
    size_ = {cols, rows};
    startedAt_ = QDateTime::currentDateTimeUtc();
    startError_.reset();
    const auto sink = makeOutputSink();
    try {
        if (!engine || isShell_)
            session_ = core->spawnShell(workspace.id, cwd, std::uint16_t(cols), std::uint16_t(rows), sink);
        else
            session_ = core->spawnEngineTerminal(workspace.id, *engine, args, cwd, std::uint16_t(cols),
                                                 std::uint16_t(rows), sink);
        writeSessionStartTrace();
    } catch (const CoreError& error) {
        startError_ = startFailure(error, engine);
        // Shown a turn later, so a view made in the rest of this turn still gets the message;
        // feedStatus() drops text when there is no view.
        QTimer::singleShot(0, this, [this, description = *startError_] {
            feedStatus(u"\r\n\033[31m"_qs + description + u"\033[0m\r\n"_qs);
        });
    }
    emit stateChanged();
}

void TerminalPaneModel::writeSessionStartTrace() {
    if (!QVTrace::stderrEnabled() || !core_ || !session_) return;
    const QString lane = laneID.left(8);
    const QString ptys = QString::number(core_->openPtyCount());
    QVTrace::memoryMark([&] { return u"reason=pty.started lane="_qs + lane + u" ptys="_qs + ptys; });
    QVTrace::event("terminal.pty", [&] {
        return u"lane="_qs + lane + u" session="_qs + session_->id().left(8) + u" alive="_qs +
               (session_->isAlive() ? u"true"_qs : u"false"_qs) + u" ptys="_qs + ptys;
    });
}

void TerminalPaneModel::setPresentation(Presentation presentation) {
    assertMainThread();
    if (presentation == presentation_) return;
    const Presentation old = presentation_;
    presentation_ = presentation;
    // Each change gets a new number. If the terminal is hidden, shown and hidden again within 8 s,
    // the first timer finds an old number and leaves the rows alone, so the wait starts over.
    const quint64 hiddenGeneration = ++hiddenGeneration_;
    std::unique_lock lock(pipeline_->lock);
    pipeline_->feedInterval = presentation == Presentation::focused ? 0 : shownInterval;
    // A flush queued under the old interval becomes stale, and clearing the flag lets one be
    // queued under the new interval.
    ++pipeline_->flushGeneration;
    pipeline_->flushScheduled = false;
    if (old == Presentation::hidden && presentation != Presentation::hidden) {
        // flush() takes the same lock, so it must be released first. Output held back while hidden
        // begins to show at once rather than after the interval.
        lock.unlock();
        flush(std::nullopt, FeedLimit::slice);
    } else {
        pipeline_->scheduleFlushLocked();
        lock.unlock();
        if (presentation == Presentation::hidden) {
            QTimer::singleShot(8000, this, [this, hiddenGeneration] {
                if (hiddenGeneration_ == hiddenGeneration && presentation_ == Presentation::hidden &&
                    transcript_->visibleReaders() == 0)
                    transcriptRows_.clear();
            });
        }
    }
    emit stateChanged();
}

void TerminalPaneModel::noteFirstInput() {
    // Counts once per engine run; a failed resume clears the flag, so the fresh conversation
    // counts its own first input.
    if (hadInput || !engine || isShell_) return;
    hadInput = true;
    CommandBus::shared().post(QString::fromLatin1(CommandBus::laneStateChanged));
    probeTitleSoon();
    emit stateChanged();
}

void TerminalPaneModel::send(const QByteArray& bytes) {
    noteFirstInput();
    // The writer ignores input when there is no session.
    inputWriter_.write(session_, bytes);
}

void TerminalPaneModel::resize(int cols, int rows) {
    ++transcriptBufferRevision_;
    size_ = {cols, rows};
    QVTrace::event("terminal.resize", [&] { return QString::number(cols) + u'x' + QString::number(rows); });
    // The span ends in feedPending() with the next output fed, so several resizes before that
    // share one span.
    if (!repaintSpan_) repaintSpan_ = QVTrace::begin("terminal.repaintAfterResize");
    if (session_) {
        try {
            session_->resize(std::uint16_t(cols), std::uint16_t(rows));
        } catch (const CoreError&) {
            // The next resize tries again; the program keeps its old size meanwhile.
        }
    }
    if (transcript_->visibleReaders() > 0) scheduleTranscriptRefresh(150);
}

void TerminalPaneModel::flush(std::optional<quint64> expectedGeneration, FeedLimit limit) {
    assertMainThread();
    {
        std::lock_guard lock(pipeline_->lock);
        Pipeline& pipeline = *pipeline_;
        // A queued flush runs only if nothing replaced it: one queued as generation 7 returns here
        // once the number is 8. Without an expected generation the flush runs regardless.
        if (expectedGeneration && (!pipeline.flushScheduled || pipeline.flushGeneration != *expectedGeneration)) return;
        ++pipeline.flushGeneration;
        pipeline.flushScheduled = false;
    }
    const qsizetype fedBytes = feedPending(limit);
    if (fedBytes > 0) {
        std::lock_guard lock(pipeline_->lock);
        // A flood is fed a slice per turn of the event loop, with the window drawn between.
        pipeline_->scheduleFlushLocked(true);
    }
    if (engine && transcript_->visibleReaders() > 0) scheduleTranscriptRefresh(150);
}

// Feeds from the front of the buffer and returns the bytes taken from it, skipped ones included. A
// slice ends when its lines or its time are used up; otherwise feeding goes on until the buffer is
// empty.
qsizetype TerminalPaneModel::feedPending(FeedLimit limit) {
    QElapsedTimer clock;
    clock.start();
    qsizetype fedBytes = 0;
    qsizetype linesLeft = limit == FeedLimit::slice ? sliceLines : std::numeric_limits<qsizetype>::max();
    const auto feedPieces = [&] {
        {
            // Output that would only scroll past the scrollback is dropped unparsed, once per
            // slice; what follows it is fed as usual.
            std::lock_guard lock(pipeline_->lock);
            if (pipeline_->stopped) return;
            const qsizetype window = std::min(skipWindow, pipeline_->pending.size());
            const qsizetype skipped =
                terminalView_ ? terminalView_->skipScrolledPast(pipeline_->pending.constData(), window) : 0;
            pipeline_->pending.remove(0, skipped);
            // Skipped bytes count as fed, so flush() queues the next slice even if the whole
            // window was dropped.
            fedBytes += skipped;
        }
        for (;;) {
            QByteArray piece;
            {
                std::lock_guard lock(pipeline_->lock);
                if (pipeline_->stopped) return;
                // This is a copy, so the view can parse it without the lock while the reader
                // appends behind it. The bytes leave the buffer only after the feed.
                piece = pipeline_->pending.first(std::min(feedPiece, pipeline_->pending.size()));
            }
            if (piece.isEmpty()) return;
            const qsizetype pieceLines = std::min(feedLines, linesLeft);
            qsizetype feeds = 0;
            for (qsizetype at = piece.indexOf('\n'); at >= 0; at = piece.indexOf('\n', at + 1)) {
                // Cuts the piece just after the last line allowed. With 3 lines allowed, a piece
                // holding 5 line breaks ends after the third, and the rest stays in the buffer for
                // the next round.
                if (++feeds < pieceLines) continue;
                piece.truncate(at + 1);
                break;
            }
            linesLeft -= feeds;
            // Without a view the output is discarded, but it still leaves the buffer, so the
            // reader is not held up.
            if (terminalView_) terminalView_->feed(piece);
            {
                std::lock_guard lock(pipeline_->lock);
                // The lock was free during the feed, so a stop may have emptied the buffer
                // meanwhile.
                if (pipeline_->stopped) return;
                pipeline_->pending.remove(0, piece.size());
                pipeline_->lastFlush = Pipeline::uptimeNanoseconds();
            }
            pipeline_->room.notify_all();
            fedBytes += piece.size();
            // Tested after a piece was fed, so a slice makes progress even when a single piece
            // uses up its time.
            if (limit == FeedLimit::slice && (linesLeft == 0 || clock.nsecsElapsed() >= feedSliceNanoseconds)) return;
        }
    };
    const auto detail = [&] { return QString::number(fedBytes) + u" bytes"_qs; };
    if (terminalView_)
        QVTrace::measure("terminal.feed", detail, feedPieces);
    else
        feedPieces();
    // Skipping makes room too, and the loop can return before its own wake-up.
    pipeline_->room.notify_all();
    if (fedBytes == 0) return 0;
    ++transcriptBufferRevision_;
    if (repaintSpan_) {
        QVTrace::end(*repaintSpan_, detail);
        repaintSpan_.reset();
    }
    if (terminalView_) {
        if (QVTrace::stderrEnabled()) {
            ++budgetFeeds;
            budgetBytes += fedBytes;
        }
        emit fed(fedBytes);
    }
    return fedBytes;
}

// Writes straight to the view, past the pipeline, so the text appears ahead of any output still in
// the buffer.
void TerminalPaneModel::feedStatus(const QString& text) {
    if (!terminalView_) return;
    if (QVTrace::stderrEnabled()) {
        ++budgetFeeds;
        budgetBytes += text.toUtf8().size();
    }
    terminalView_->feed(text);
}

void TerminalPaneModel::handleExit(qint32 code) {
    if (stopped()) return;
    // The exit shows after the program's last output, which is fed a slice at a time first.
    if (pendingBytes() > 0) {
        // Feeds one slice and queues this method again, so the event loop gets a turn between
        // slices and the exit is handled once the buffer is empty.
        flush(std::nullopt, FeedLimit::slice);
        QMetaObject::invokeMethod(this, [this, code] { handleExit(code); }, Qt::QueuedConnection);
        return;
    }
    // A resume that exits with code 1 after 3 s is replaced by a fresh start; after 20 s, or with
    // code 0, it is an ordinary exit.
    const bool failedResume =
        isResumeAttempt && code != 0 && startedAt_.msecsTo(QDateTime::currentDateTimeUtc()) < 15000 && core_;
    if (failedResume) {
        // Cleared so that a fresh start that fails as well is not restarted again. The arguments
        // go too, so the engine starts without them.
        isResumeAttempt = false;
        args.clear();
        if (session_) core_->closePty(session_->id());
        // start() returns at once while a session is set.
        session_.reset();
        hadInput = false;
        CommandBus::shared().post(QString::fromLatin1(CommandBus::laneStateChanged));
        feedStatus(u"\033[2J\033[H\033[2mNo previous conversation here, starting fresh.\033[0m\r\n"_qs);
        emit stateChanged();
        start(core_, size_.first, size_.second);
        return;
    }
    // Takes output that arrived after the check above, before the exit message is written.
    flush();
    if (session_ && core_) core_->closePty(session_->id());
    session_.reset();
    isResumeAttempt = false;
    if (engine && !isShell_ && core_) {
        agentExitCode_ = code;
        // The sequence leaves the alternate screen and resets the text style, so the message
        // appears on the normal screen even if the engine died in full-screen mode.
        feedStatus(u"\r\n\033[?1049l\033[0m\033[2m"_qs + displayName(*engine) + u" exited (code "_qs +
                   QString::number(code) + u") · shell\033[0m\r\n"_qs);
        try {
            session_ = core_->spawnShell(workspace.id, cwd, std::uint16_t(size_.first), std::uint16_t(size_.second),
                                         makeOutputSink());
            writeSessionStartTrace();
            // Set only once the shell runs; its own exit then takes the other branch. The exit
            // code is cleared because the terminal is live again, while agentExitCode_ keeps the
            // engine's code.
            isShell_ = true;
            exitCode_.reset();
        } catch (const CoreError& error) {
            // With no shell to take over, the engine's code becomes the terminal's exit code.
            exitCode_ = code;
            handbackError_ = u"Shell could not start: "_qs + error.description();
            feedStatus(u"\r\n"_qs + *handbackError_ + u"\r\n"_qs);
        }
    } else {
        exitCode_ = code;
        feedStatus(u"\r\n\033[2mShell exited (code "_qs + QString::number(code) + u")\033[0m\r\n"_qs);
    }
    CommandBus::shared().post(QString::fromLatin1(CommandBus::laneStateChanged));
    emit stateChanged();
}

void TerminalPaneModel::kill() {
    if (QVTrace::stderrEnabled()) TerminalBudget::shared().remove(*this);
    {
        std::lock_guard lock(pipeline_->lock);
        // Stops the pipeline before the session closes, so a reader waiting for room is released
        // and later output is refused. The new generation turns a queued flush into a no-op.
        pipeline_->stopped = true;
        ++pipeline_->flushGeneration;
        pipeline_->flushScheduled = false;
        pipeline_->pending.clear();
    }
    // Makes a waiting hide timer do nothing.
    ++hiddenGeneration_;
    pipeline_->room.notify_all();
    isResumeAttempt = false;
    inputWriter_.cancel();
    if (session_) {
        // The core closes the session if there is one; otherwise the session is killed directly.
        if (core_)
            core_->closePty(session_->id());
        else
            session_->kill();
    }
    session_.reset();
    if (terminalView_) {
        // The view loses its delegate and leaves the scene now, though its deletion waits for the
        // event loop. Clearing the pointer makes later feeds skip it.
        terminalView_->setDelegate(nullptr);
        terminalView_->setParentItem(nullptr);
        terminalView_->deleteLater();
        terminalView_ = nullptr;
    }
    transcriptRows_.clear();
    transcript_->setVisibleReaders(0);
    transcript_->clear();
    if (transcript_->onReadingStopped) transcript_->onReadingStopped();
    emit stateChanged();
}
