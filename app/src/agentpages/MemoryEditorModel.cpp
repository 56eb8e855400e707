/*
 * Keeps no copy of the memory text: what it shows is read from the page's document on demand, and
 * documentChanged tells readers to ask again. Changes made on disk come in through check(), run by
 * a timer that starts when a page is set; the user's go out through the page's save methods.
 * setPage() therefore has to move both the document connection and the timer to the new page.
 */
#include "agentpages/MemoryEditorModel.h"

#include <QLocale>

#include "agentpages/AgentPageModel.h"
#include "foundation/Graphemes.h"

MemoryEditorModel::MemoryEditorModel(QObject* parent) : QObject(parent) {
    watch_.setInterval(watchIntervalMs);
    watch_.setTimerType(Qt::PreciseTimer);
    connect(&watch_, &QTimer::timeout, this, &MemoryEditorModel::check);
}

MemoryEditorModel::~MemoryEditorModel() {
    // page_ clears itself when the page is destroyed first, so this saves only through a page that
    // still exists.
    if (page_) page_->saveMemory();
}

void MemoryEditorModel::setPage(AgentPageModel* page) {
    if (page_ == page) return;
    // Otherwise the old page's document would go on reporting through this model.
    disconnect(documentConnection_);
    page_ = page;
    watch_.stop();
    if (page_) {
        documentConnection_ =
            connect(page_->memory(), &AgentMemoryDocument::changed, this, &MemoryEditorModel::documentChanged);
        if (!page_->memory()->dirty()) reload();
        watch_.start();
    }
    emit pageChanged();
    // The texts now come from another document, or from none.
    emit documentChanged();
}

QString MemoryEditorModel::text() const { return page_ ? page_->memory()->text() : QString(); }

QString MemoryEditorModel::preview() const {
    const QString shown = text();
    return shown.isEmpty() ? QStringLiteral("No memory saved") : shown;
}

QString MemoryEditorModel::previewHead() const {
    const QString shown = preview();
    // Ten lines of the widest card hold fewer characters; one line more tells that there are more.
    constexpr qsizetype headCharacters = 4000;
    constexpr int headLines = 11;
    qsizetype end = -1;
    // Each pass moves end to the next line feed, the first search starting at 0. Two lines with
    // the feed at 1 give 1 and then -1, so the whole text is taken; with eleven feeds or more, end
    // stops at the eleventh unless the character cap comes first.
    for (int line = 0; line < headLines; ++line) {
        end = shown.indexOf(QLatin1Char('\n'), end + 1);
        if (end < 0 || end >= headCharacters) break;
    }
    const qsizetype length = end < 0 ? shown.size() : end;
    return leadingCharacters(shown, std::min(length, headCharacters));
}

QString MemoryEditorModel::stateText() const {
    const std::optional<AgentMemoryDocument::FileStamp> stamp = page_ ? page_->memory()->modifiedAt() : std::nullopt;
    return stamp ? QStringLiteral("Modified ") + dateText(stamp->modified()) : QStringLiteral("Not saved yet");
}

bool MemoryEditorModel::dirty() const { return page_ && page_->memory()->dirty(); }

QString MemoryEditorModel::error() const { return page_ ? page_->memory()->error() : QString(); }

bool MemoryEditorModel::changedOnDisk() const { return page_ && page_->memory()->changedOnDisk(); }

void MemoryEditorModel::setExpanded(bool expanded) {
    if (expanded_ == expanded) return;
    expanded_ = expanded;
    emit viewChanged();
}

void MemoryEditorModel::setConfirmingClear(bool confirming) {
    if (confirmingClear_ == confirming) return;
    confirmingClear_ = confirming;
    emit viewChanged();
}

int MemoryEditorModel::lineCount(const QString& text) {
    return text.isEmpty() ? 0 : int(text.count(QLatin1Char('\n'))) + 1;
}

QString MemoryEditorModel::dateText(const QDateTime& date) {
    return QLocale(QLocale::English, QLocale::UnitedStates)
        .toString(date.toLocalTime(), QStringLiteral("MMM d, yyyy 'at' h:mm AP"));
}

void MemoryEditorModel::check() {
    if (!page_ || !page_->agentStore()) return;
    AgentMemoryDocument* document = page_->memory();
    // Unsaved edits are never replaced from disk.
    if (document->dirty()) return;
    // The test is for difference, not for a later time, so a file put back with an older date is
    // read as well.
    if (AgentMemoryDocument::modificationDate(page_->agent(), *page_->agentStore()) != document->modifiedAt()) reload();
}

void MemoryEditorModel::reload() {
    if (page_ && page_->agentStore()) page_->memory()->reload(page_->agent(), *page_->agentStore());
}

void MemoryEditorModel::clear() {
    // Done first so that the question closes even when there is no page to clear.
    setConfirmingClear(false);
    if (!page_ || !page_->agentStore()) return;
    page_->memory()->edit(QString(), page_->agent(), *page_->agentStore());
    page_->saveMemory();
}

void MemoryEditorModel::retrySave() {
    if (!page_) return;
    if (page_->memory()->changedOnDisk())
        page_->saveMemoryOver();
    else
        page_->saveMemory();
}
