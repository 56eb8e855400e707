/*
 * Presents one lane and its store as the properties and actions of a card. Signals from the lane,
 * the store, the terminal and the browser page are passed on as the card's own notify signals, and
 * the getters read the lane afresh instead of keeping copies. The lane pointer is guarded and may
 * become null, so code that uses it checks first; the two ids are copied at construction and stay
 * valid. The terminal is looked up again on each lane change, and the menu is rebuilt on each read
 * and each choice.
 */
#include "grid/LaneCardModel.h"

#include <QDesktopServices>
#include <QUrl>

#include "design/MenuRows.h"
#include "engines/EngineBinaryName.h"
#include "foundation/CommandBus.h"
#include "foundation/QVTrace.h"
#include "foundation/UserDefaults.h"
#include "grid/LaneStatus.h"
#include "lanes/ReaderModeKey.h"
#include "panes/BrowserPaneModel.h"
#include "panes/FilesPaneModel.h"
#include "panes/QVTerminalView.h"
#include "panes/TerminalPaneModel.h"

LaneCardModel::LaneCardModel(Lane& lane, LaneStore& store, QObject* parent)
    : QObject(parent), lane_(&lane), laneId_(lane.id()), workspaceId_(lane.workspace().id), store_(store) {
    revealFolder = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    showReader_ = UserDefaults::boolValue(readerModeKey(laneId_), false);
    // `readerChanged` goes out as well, because where the reader stands depends on `hasEngine`,
    // which reads the lane's terminal.
    connect(&lane, &Lane::changed, this, [this] {
        followTerminal();
        redraw();
        emit readerChanged();
    });
    connect(&lane, &Lane::titleChanged, this, &LaneCardModel::redraw);
    connect(&lane, &Lane::worktreePathChanged, this, &LaneCardModel::redraw);
    connect(&store_, &LaneStore::focusedLaneIdChanged, this, &LaneCardModel::storeStateChanged);
    connect(&store_, &LaneStore::expandedLaneIdChanged, this, &LaneCardModel::storeStateChanged);
    // The rename command opens this lane's title editor: its header's, or its tab's inside a group.
    connect(&CommandBus::shared(), &CommandBus::posted, this, [this](const QString& name, const QVariant& object) {
        // The type is checked before the text, so an object of another type is not converted to a
        // string that might match. Cards of other lanes fail the id test and stay as they are.
        if (name == QLatin1String("qv.renameLane") && object.typeId() == QMetaType::QString &&
            object.toString() == laneId_)
            setEditingTitle(true);
    });
    // A page change has to redraw the card because the title is read from the page until the
    // lane's title is locked.
    if (BrowserPaneModel* page = browser()) connect(page, &BrowserPaneModel::changed, this, &LaneCardModel::redraw);
    // The lane may already have a terminal; this connects to it and adopts its suggested title
    // without waiting for a signal.
    followTerminal();
}

void LaneCardModel::redraw() {
    // The card's views are evaluated again while the signal is delivered.
    const QVTrace::Span span = QVTrace::begin("LaneCard.body");
    emit changed();
    QVTrace::end(span);
}

void LaneCardModel::followTerminal() {
    TerminalPaneModel* model = terminal();
    // The same terminal keeps its connections. For a different one, or none, both old connections
    // are dropped first, so the card no longer reacts to a terminal it does not show. The guarded
    // pointer clears when its model is destroyed, so a new model at the same address is not taken
    // for the old one.
    if (followedTerminal_ == model) return;
    disconnect(terminalConnection_);
    disconnect(selectionConnection_);
    followedTerminal_ = model;
    if (!model) return;
    // The suggestion is adopted before the redraw, so views evaluated by it read the new title.
    terminalConnection_ = connect(model, &TerminalPaneModel::stateChanged, this, [this] {
        adoptSuggestedTitle();
        redraw();
    });
    // The card menu offers Copy while the terminal holds a selection.
    selectionConnection_ = connect(model, &TerminalPaneModel::hasSelectionChanged, this, &LaneCardModel::redraw);
    adoptSuggestedTitle();
}

void LaneCardModel::adoptSuggestedTitle() {
    const TerminalPaneModel* model = terminal();
    if (!lane_ || !model) return;
    const std::optional<QString> suggestion = model->suggestedTitle();
    // A title the user gave, or one adopted before, stays; only a generic title or the
    // engine's own name (what a new engine pane starts with) gives way.
    if (!suggestion || lane_->titleLocked() || lane_->title() == *suggestion) return;
    if (!TerminalPaneModel::genericTitle(lane_->title()) && lane_->title() != displayName(lane_->engine())) return;
    lane_->setTitle(*suggestion);
    store_.scheduleSave();
}

QString LaneCardModel::kind() const { return lane_ ? lane_->kindName() : QString(); }

QString LaneCardModel::title() const {
    if (!lane_) return {};
    // A locked title is the lane's own and wins over the page's.
    if (const BrowserPaneModel* page = browser(); page && !lane_->titleLocked()) return page->title();
    return lane_->title();
}

QString LaneCardModel::symbol() const { return lane_ ? lane_->symbol() : QString(); }

QString LaneCardModel::engineCase() const {
    return lane_ ? LaneStatus::engineCase(lane_->engine()) : QStringLiteral("other");
}

QString LaneCardModel::engineName() const { return lane_ ? displayName(lane_->engine()) : QString(); }

QString LaneCardModel::branch() const { return lane_ ? lane_->branch().value_or(QString()) : QString(); }

QString LaneCardModel::displayPath() const { return lane_ ? lane_->displayPath() : QString(); }

bool LaneCardModel::pinned() const { return lane_ && lane_->pinned(); }

bool LaneCardModel::hasEngine() const {
    const TerminalPaneModel* model = terminal();
    return model && model->engine.has_value();
}

// A borrowed pointer: it does not keep the model alive, so callers fetch it again instead of
// storing it.
TerminalPaneModel* LaneCardModel::terminal() const { return lane_ ? lane_->terminal().get() : nullptr; }

FilesPaneModel* LaneCardModel::files() const {
    // The kind is tested first because `std::get` throws when the variant holds another pane's
    // model.
    if (!lane_ || lane_->kind() != Lane::Kind::files) return nullptr;
    return std::get<std::shared_ptr<FilesPaneModel>>(lane_->kindModel()).get();
}

BrowserPaneModel* LaneCardModel::browser() const { return lane_ ? lane_->browser().get() : nullptr; }

// Compared by id, so this needs no check of the lane pointer.
bool LaneCardModel::focused() const { return store_.focusedLaneId() == laneId_; }

bool LaneCardModel::maximised() const { return store_.expandedLaneId() == laneId_; }

void LaneCardModel::setEditingTitle(bool editing) {
    // A repeated rename command while the editor is open emits nothing.
    if (editing == editingTitle_) return;
    editingTitle_ = editing;
    emit editingTitleChanged();
}

void LaneCardModel::setShowReader(bool shown) {
    if (shown == showReader_) return;
    showReader_ = shown;
    // The result is not looked at: the card switches to the new mode even when the preference
    // cannot be written.
    if (const auto defaults = UserDefaults::standard()) UserDefaults::store(*defaults, readerModeKey(laneId_), shown);
    emit readerChanged();
}

// The width is the other input to the reader's place: growing from 699 to 700 turns `narrow` off,
// so a shown reader moves from covering the terminal to standing beside it.
void LaneCardModel::setCardWidth(qreal width) {
    if (width == cardWidth_) return;
    cardWidth_ = width;
    emit readerChanged();
}

QVariantMap LaneCardModel::segmentLabels() const {
    QVariantMap labels{{QStringLiteral("terminal"), QStringLiteral("Terminal")},
                       {QStringLiteral("reader"), QStringLiteral("Reader")}};
    const QMap<QString, QString> stored = lane_ ? lane_->paneTabLabels() : QMap<QString, QString>();
    // Inserted over the defaults: a stored "terminal" label replaces "Terminal", while a segment
    // never renamed keeps its default.
    for (auto [key, label] : stored.asKeyValueRange()) labels.insert(key, label);
    return labels;
}

void LaneCardModel::renameSegment(const QString& key, const QString& draft) {
    const QString label = draft.trimmed();
    if (!lane_ || label.isEmpty()) return;
    // Edited as a copy and set back whole, so the labels of the other segments survive.
    QMap<QString, QString> labels = lane_->paneTabLabels();
    labels.insert(key, label);
    lane_->setPaneTabLabels(labels);
    store_.scheduleSave();
}

void LaneCardModel::commitTitle(const QString& draft) {
    if (!lane_) return;
    const QString title = draft.trimmed();
    // Compared with the lane's own title, not with `title()`, which for a browser may be the
    // page's. Blank or unchanged drafts reach neither the store nor the lane.
    if (!title.isEmpty() && title != lane_->title()) store_.rename(*lane_, title);
}

void LaneCardModel::focusWithPointer() {
    if (lane_) store_.focus(*lane_, LaneStore::FocusSource::pointer);
}

void LaneCardModel::toggleMaximised() {
    if (lane_) store_.toggleExpanded(*lane_);
}

void LaneCardModel::close() {
    if (lane_) store_.remove(*lane_);
}

// Builds each row together with its action, so that `menuItems` and `choose` agree on the indexes.
// Which rows exist depends on the state: "Rename" is row 0 normally but row 1 while a selection
// puts "Copy" before it.
QList<LaneCardModel::Entry> LaneCardModel::entries() const {
    QList<Entry> entries;
    if (!lane_) return entries;
    // The actions capture this unguarded pointer, so entries must be run or dropped right after
    // they are built, as both callers do, and not be kept.
    Lane* lane = lane_;
    // The rows are built on a read; their actions change this card.
    LaneCardModel* self = const_cast<LaneCardModel*>(this);
    if (const TerminalPaneModel* model = terminal();
        model && model->terminalView() && model->terminalView()->hasSelection()) {
        // The action asks for the terminal and its view again when it runs, and does nothing if
        // either is gone.
        entries.append({MenuRows::entry(QStringLiteral("Copy"), QStringLiteral("doc.on.doc")), [this] {
                            if (const TerminalPaneModel* shown = terminal(); shown && shown->terminalView())
                                shown->terminalView()->copySelection();
                        }});
    }
    entries.append(
        {MenuRows::entry(QStringLiteral("Rename"), QStringLiteral("pencil")), [self] { self->setEditingTitle(true); }});
    if (hasEngine()) {
        entries.append({MenuRows::entry(QStringLiteral("Restart engine"), QStringLiteral("arrow.clockwise")),
                        [this, lane] { store_.restartTerminal(*lane); }});
        QVariantMap reader = MenuRows::entry(QStringLiteral("Reader"), QStringLiteral("doc.richtext"));
        reader.insert(QStringLiteral("checked"), showReader_);
        entries.append({reader, [self] { self->setShowReader(!self->showReader()); }});
    }
    // Offered only for a lane with a worktree. The path is copied into the action, while
    // `revealFolder` is read when the action runs, so a replacement set later takes effect.
    if (const std::optional<QString> worktree = lane->worktreePath())
        entries.append({MenuRows::entry(QStringLiteral("Show in Files"), QStringLiteral("folder")),
                        [this, path = *worktree] { revealFolder(path); }});
    entries.append({MenuRows::entry(QStringLiteral("Open terminal here"), QStringLiteral("terminal")), [this, lane] {
                        store_.newTerminalLane(lane->workspace(), std::nullopt, lane->cwd(), std::nullopt);
                    }});
    entries.append({MenuRows::entry(QStringLiteral("Open files here"), QStringLiteral("doc.text")),
                    [this, lane] { store_.newFilesLane(lane->workspace(), lane->cwd(), std::nullopt); }});
    // A divider takes up an index like any other row; its empty action makes `choose` do nothing
    // for it.
    entries.append({MenuRows::divider(), {}});
    entries.append(
        {MenuRows::entry(lane->pinned() ? QStringLiteral("Unpin") : QStringLiteral("Pin"), QStringLiteral("pin")),
         [this, lane] {
             lane->setPinned(!lane->pinned());
             // The grid puts cards of pinned lanes first.
             emit store_.lanesChanged();
             store_.scheduleSave();
         }});
    entries.append({MenuRows::entry(QStringLiteral("Move left"), QStringLiteral("arrow.left")),
                    [this, lane] { store_.move(*lane, -1); }});
    entries.append({MenuRows::entry(QStringLiteral("Move right"), QStringLiteral("arrow.right")),
                    [this, lane] { store_.move(*lane, 1); }});
    entries.append({MenuRows::divider(), {}});
    QVariantMap close = MenuRows::entry(QStringLiteral("Close"), QStringLiteral("xmark"));
    close.insert(QStringLiteral("danger"), true);
    entries.append({close, [this, lane] { store_.remove(*lane); }});
    return entries;
}

QVariantList LaneCardModel::menuItems() const {
    QVariantList rows;
    for (const Entry& item : entries()) rows.append(item.row);
    return rows;
}

void LaneCardModel::choose(int index) {
    // Built anew, so the index must come from rows read in the same state; the redraw on a
    // selection change lets the views read them again. The local list also keeps the chosen action
    // alive while it runs.
    const QList<Entry> all = entries();
    if (index >= 0 && index < all.size() && all[index].action) all[index].action();
}
