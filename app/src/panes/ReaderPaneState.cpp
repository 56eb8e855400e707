/*
 * Presents a transcript's blocks as rows of a list model, optionally narrowed to assistant and
 * tool blocks, and decides when the list keeps to its end. The transcript's blocksChanged signal
 * leads to a reload, which compares a freshly filtered copy with the rows held and announces just
 * the rows that differ. Scroll positions come in through report, which switches following on or
 * off; while following is on, an applied change also asks for a scroll to the bottom.
 */
#include "panes/ReaderPaneState.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUuid>
#include <QVariantMap>

#include "foundation/QVTrace.h"
#include "panes/TerminalPaneModel.h"

using Kind = TerminalTranscriptBlock::Kind;

ReaderPaneState::ReaderPaneState(QObject* parent) : QAbstractListModel(parent) {}

ReaderPaneState::~ReaderPaneState() {
    if (transcript_) transcript_->endReading();
}

void ReaderPaneState::setModel(TerminalPaneModel* model) {
    if (model == model_) return;
    // Disconnecting comes before endReading, so a signal sent while reading ends cannot reach
    // reload. The early return above keeps beginReading and endReading paired when the same model
    // is set twice.
    if (transcript_) {
        disconnect(transcript_, nullptr, this, nullptr);
        transcript_->endReading();
    }
    model_ = model;
    transcript_ = model ? &model->transcript() : nullptr;
    emit modelChanged();
    if (transcript_) {
        connect(transcript_, &TerminalTranscript::blocksChanged, this, &ReaderPaneState::reload);
        // The connection is already in place, so a blocksChanged sent from within beginReading is
        // heard; the reload below fills the rows if none is sent, and empties them for a null
        // model.
        transcript_->beginReading();
    }
    reload();
}

void ReaderPaneState::setAssistantOnly(bool assistantOnly) {
    if (assistantOnly == assistantOnly_) return;
    assistantOnly_ = assistantOnly;
    emit assistantOnlyChanged();
    reload();
    // The row set has changed, so the old top is no longer a fair comparison for report. The
    // scroll is requested explicitly because setFollowing only changes the flag.
    previousOrigin_.reset();
    setFollowing(true);
    emit scrollToBottom();
}

void ReaderPaneState::setFollowing(bool following) {
    if (following == following_) return;
    following_ = following;
    emit followingChanged();
}

QList<TerminalTranscriptBlock> ReaderPaneState::filtered(const QList<Block>& blocks, bool assistantOnly) {
    QList<Block> kept;
    for (const Block& block : blocks)
        if (!assistantOnly || block.kind == Kind::assistant || block.kind == Kind::tool) kept << block;
    return kept;
}

// Rows keep their place while their block keeps its id: a common run of ids is updated in
// place, and only the rest is removed and inserted.
void ReaderPaneState::reload() {
    QVTrace::measure("ReaderPane.body", [&] { applyBlocks(); });
}

void ReaderPaneState::applyBlocks() {
    const QList<Block> fresh = filtered(transcript_ ? transcript_->blocks() : QList<Block>(), assistantOnly_);
    if (fresh == visible_) return;
    // With ids a, b, c shown and a, b, d, e fresh, same becomes 2: c is removed, then d and e are
    // inserted.
    qsizetype same = 0;
    while (same < visible_.size() && same < fresh.size() && visible_[same].id == fresh[same].id) ++same;
    for (qsizetype row = 0; row < same; ++row) {
        if (visible_[row] == fresh[row]) continue;
        visible_[row] = fresh[row];
        emit dataChanged(index(int(row)), index(int(row)));
    }
    if (same < visible_.size()) {
        // The last row is inclusive, hence the minus one; visible_ must change only between the
        // begin and end calls.
        beginRemoveRows({}, int(same), int(visible_.size() - 1));
        visible_.resize(same);
        endRemoveRows();
    }
    if (same < fresh.size()) {
        beginInsertRows({}, int(same), int(fresh.size() - 1));
        visible_.append(fresh.sliced(same));
        endInsertRows();
    }
    // Sent for any difference, even when only a block's text changed.
    emit countChanged();
    if (following_) emit scrollToBottom();
}

int ReaderPaneState::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(visible_.size()); }

QVariant ReaderPaneState::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Block& block = visible_[index.row()];
    switch (role) {
        case BlockIdRole: return block.id;
        case KindRole: return Block::kindName(block.kind);
        case TextRole: return block.text;
        case DetailRole: return block.detail ? QVariant(*block.detail) : QVariant();
        case TitleRole: return block.toolCall();
        case OutputRole: return toolOutput(block.text);
        case SummaryRole: return outputSummary(toolOutput(block.text));
        case SymbolRole: return toolSymbol(block.toolCall());
        default: return {};
    }
}

QHash<int, QByteArray> ReaderPaneState::roleNames() const {
    return {{BlockIdRole, "blockId"},       {KindRole, "kind"},    {TextRole, "text"},
            {DetailRole, "detail"},         {TitleRole, "title"},  {OutputRole, "output"},
            {SummaryRole, "outputSummary"}, {SymbolRole, "symbol"}};
}

QVariantList ReaderPaneState::menuItems() {
    const auto item = [](const QString& title, const QVariant& symbol, bool checked) {
        // Ids are new on each call, so they cannot match an entry to one from an earlier menu.
        QVariantMap entry{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                          {QStringLiteral("title"), title},
                          {QStringLiteral("checked"), checked}};
        if (symbol.isValid()) entry.insert(QStringLiteral("symbol"), symbol);
        return entry;
    };
    return {item(u"Assistant only"_qs, {}, assistantOnly_), item(u"Everything"_qs, {}, !assistantOnly_),
            item(u"Copy transcript"_qs, u"doc.on.doc"_qs, false), item(u"Clear"_qs, u"trash"_qs, false)};
}

QString ReaderPaneState::answersText(const QList<Block>& blocks) {
    QStringList answers;
    for (const Block& block : blocks)
        if (block.kind == Kind::assistant) answers << block.text;
    return answers.join(u"\n\n"_qs);
}

void ReaderPaneState::copyTranscript() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // Reads the whole transcript rather than visible_, so the filter does not affect what is
    // copied.
    clipboard->setText(answersText(transcript_ ? transcript_->blocks() : QList<Block>()));
}

void ReaderPaneState::clear() {
    // Following is on before the transcript is cleared, so a reload caused by the clearing also
    // scrolls to the bottom.
    setFollowing(true);
    previousOrigin_.reset();
    if (transcript_) transcript_->clear();
}

void ReaderPaneState::jumpToLatest() {
    setFollowing(true);
    emit scrollToBottom();
}

// Returns true when following is on but the end is out of view. With height 600, a bottom of 632
// still counts as the end. At bottom 700, a top going from -400 to -390 stops following and
// returns false, while an unchanged top means the content grew, so following stays and the result
// is true.
bool ReaderPaneState::report(qreal top, qreal bottom, qreal height) {
    const bool atBottom = bottom <= height + 32;
    if (atBottom)
        setFollowing(true);
    else if (previousOrigin_ && top > *previousOrigin_ + 0.5)
        setFollowing(false);
    previousOrigin_ = top;
    return !atBottom && following_;
}

QString ReaderPaneState::toolSymbol(const QString& title) {
    if (title.startsWith(u"Read(")) return QStringLiteral("doc.text");
    // The space after exec matters: a title such as "executor" falls through to the bolt.
    if (title.startsWith(u"Bash(") || title == u"exec" || title.startsWith(u"exec ")) return QStringLiteral("terminal");
    if (title.startsWith(u"Update(")) return QStringLiteral("pencil");
    if (title.startsWith(u"Write(")) return QStringLiteral("square.and.pencil");
    if (title.startsWith(u"Search(")) return QStringLiteral("magnifyingglass");
    return QStringLiteral("bolt");
}

// The first line is the call itself, so "exec\na\nb" gives "a\nb", and text without a line feed
// has no output.
QString ReaderPaneState::toolOutput(const QString& text) {
    const qsizetype feed = text.indexOf(u'\n');
    return feed < 0 ? QString() : text.sliced(feed + 1);
}

QString ReaderPaneState::outputSummary(const QString& output) {
    const qsizetype lines = output.count(u'\n') + 1;
    return QString::number(lines) + (lines == 1 ? u" line"_qs : u" lines"_qs) + u" of output"_qs;
}
