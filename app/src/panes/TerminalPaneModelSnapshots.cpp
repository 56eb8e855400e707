/*
 * Turns the lines the terminal holds into one list of text rows and enqueues it on the transcript.
 * refreshTranscript opens a capture, snapshotStep reads lines and queues itself again when its
 * time is up, and finishSnapshot ends the capture, also an abandoned one. One capture runs at a
 * time; a request made meanwhile is remembered and leads to another afterwards. Since the terminal
 * can change between steps, a capture carries the generation, width and buffer revision it began
 * with and is delivered only if they still hold.
 */
#include <QElapsedTimer>
#include <QSet>
#include <QTimer>

#include "foundation/AppPaths.h"
#include "panes/QVTerminalView.h"
#include "panes/TerminalPaneModel.h"

// Copies the terminal's buffer into reader captures: incrementally (unchanged lines come from
// the row cache) and in steps of about 2 ms once a capture is long, so the window stays responsive.

namespace {
// A capture shorter than this never yields; from the 2000th row on, the clock is read after each
// row.
constexpr qsizetype singleTurnRows = 2000;
// Bounds the first pass: with 1000 dropped lines it reads absolute rows 1000 to 6999 at most.
constexpr qint64 absoluteRowsLimit = 6000;
constexpr qint64 stepBudgetNs = 2'000'000;
}  // namespace

// One capture in progress, shared with the queued step so that it survives between turns of the
// event loop.
struct TerminalPaneModel::Snapshot {
    quint64 refreshGeneration = 0;
    int columns = 0;
    int bufferRevision = 0;
    qint64 startRow = 0;
    QList<TerminalTranscript::Row> rows;
    // Lines met so far; finishSnapshot drops the cached rows of all others.
    QSet<const TerminalLine*> seen;
    bool secondPass = false;
    qint64 nextRow = 0;
    QVTrace::Span span{};
};

// Requests made while the timer waits join it and keep its delay, whatever delay they ask for.
void TerminalPaneModel::scheduleTranscriptRefresh(int delayMs) {
    if (transcriptRefreshScheduled_) return;
    transcriptRefreshScheduled_ = true;
    QTimer::singleShot(delayMs, this, [this] {
        // Cleared first, because a short capture finishes inside refreshTranscript and may
        // schedule the next one; a flag still set would swallow that.
        transcriptRefreshScheduled_ = false;
        refreshTranscript();
    });
}

void TerminalPaneModel::refreshTranscript() {
    if (transcript_->visibleReaders() < 1 || !terminalView_) return;
    if (snapshotInFlight_) {
        snapshotNeeded_ = true;
        return;
    }
    snapshotInFlight_ = true;
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->span = QVTrace::begin("reader.snapshot");
    snapshot->refreshGeneration = transcript_->refreshGeneration();
    snapshot->columns = terminalView_->columns();
    snapshot->bufferRevision = transcriptBufferRevision_;
    snapshot->startRow = terminalView_->screen().droppedLines();
    snapshot->nextRow = snapshot->startRow;
    snapshotStep(std::move(snapshot));
}

void TerminalPaneModel::snapshotStep(std::shared_ptr<Snapshot> snapshot) {
    // Checked again at each step, since the readers, the generation or the view may have changed
    // while the step was queued.
    if (transcript_->visibleReaders() < 1 || transcript_->refreshGeneration() != snapshot->refreshGeneration ||
        !terminalView_) {
        finishSnapshot(*snapshot);
        return;
    }
    QElapsedTimer step;
    step.start();
    TerminalScreen& screen = terminalView_->screen();
    for (;;) {
        std::shared_ptr<const TerminalLine> line;
        bool wrapped = false;
        if (!snapshot->secondPass) {
            if (snapshot->nextRow < snapshot->startRow + absoluteRowsLimit) {
                line = screen.absoluteLine(snapshot->nextRow);
                wrapped = line && screen.wrapped(snapshot->nextRow);
            }
        } else if (snapshot->nextRow < screen.rows()) {
            line = screen.screenLine(int(snapshot->nextRow));
            wrapped = line && screen.wrapped(screen.firstScreenRow() + snapshot->nextRow);
        }
        // A missing line ends a pass. If the first pass, over absolute rows, found nothing at all,
        // the second reads the screen from row 0; otherwise the capture is complete.
        if (!line) {
            if (!snapshot->rows.isEmpty() || snapshot->secondPass) {
                finishSnapshot(*snapshot);
                return;
            }
            snapshot->secondPass = true;
            snapshot->nextRow = 0;
            continue;
        }
        snapshot->seen.insert(line.get());
        const auto cached = transcriptRows_.constFind(line.get());
        // The same line object can change its content, so the address alone is no match: the
        // generation must agree too.
        if (cached != transcriptRows_.cend() && cached->generation == line->generation) {
            snapshot->rows.append(cached->row);
        } else {
            const TerminalTranscript::Row row{line->text(), wrapped};
            snapshot->rows.append(row);
            // The entry shares ownership of the line, so its address cannot pass to another line
            // while it serves as a key.
            transcriptRows_.insert(line.get(), CachedTranscriptRow{line, line->generation, row});
        }
        ++snapshot->nextRow;
        if (snapshot->rows.size() >= singleTurnRows && step.nsecsElapsed() >= stepBudgetNs) {
            QTimer::singleShot(0, this, [this, snapshot] { snapshotStep(snapshot); });
            return;
        }
    }
}

void TerminalPaneModel::finishSnapshot(const Snapshot& snapshot) {
    snapshotInFlight_ = false;
    QVTrace::end(snapshot.span, [&] { return QString::number(snapshot.rows.size()) + u" rows"_qs; });
    // An abandoned capture has seen only some lines, so it drops more than needed; those rows are
    // simply read again next time.
    for (auto entry = transcriptRows_.begin(); entry != transcriptRows_.end();) {
        if (snapshot.seen.contains(entry.key()))
            ++entry;
        else
            entry = transcriptRows_.erase(entry);
    }
    // Without a view the width counts as unchanged.
    const int columns = terminalView_ ? terminalView_->columns() : snapshot.columns;
    const bool current = columns == snapshot.columns && transcriptBufferRevision_ == snapshot.bufferRevision;
    if (transcript_->visibleReaders() > 0 && transcript_->refreshGeneration() == snapshot.refreshGeneration &&
        current) {
        std::optional<QString> dump;
        if (qEnvironmentVariableIsSet("QV_READER_DUMP")) dump = AppPaths::dataDir() + u"/reader-dump.txt"_qs;
        transcript_->enqueue(TerminalTranscript::Rows{snapshot.rows, snapshot.columns, dump});
    }
    // A capture that went stale is repeated even if nobody asked meanwhile, because its rows were
    // not delivered.
    if (snapshotNeeded_ || !current) {
        snapshotNeeded_ = false;
        scheduleTranscriptRefresh(150);
    }
}
