/*
 * Filters the store's prompts by the search text and serves the result as list rows, with a
 * selection, an armed deletion and an editor on top. A change of store, of its prompts or of the
 * query runs refresh(), which fills rows_ and then hands the ids to the base model's sync();
 * data() joins the two again by id. Selection, armed row and editor each change through one
 * private setter that compares before it signals. They hold ids or a copy, not row numbers, so a
 * refresh leaves them as they are.
 */
#include "sessions/PromptsPage.h"

#include <QLocale>
#include <algorithm>

#include "engines/EngineBinaryName.h"
#include "sessionrecords/LayoutRecord.h"

PromptsPage::PromptsPage(QObject* parent) : IdListModel(parent) { setStore(&PromptStore::shared()); }

void PromptsPage::setStore(PromptStore* store) {
    if (store_ == store) return;
    // Otherwise the old store, if it lives on, would still refresh the rows and report its errors
    // here.
    if (store_) disconnect(store_, nullptr, this, nullptr);
    store_ = store;
    if (store_) {
        connect(store_, &PromptStore::promptsChanged, this, &PromptsPage::refresh);
        connect(store_, &PromptStore::errorChanged, this, &PromptsPage::errorChanged);
    }
    // Runs for a null store too: filtered() then returns nothing and the rows empty.
    refresh();
    emit storeChanged();
    emit errorChanged();
}

void PromptsPage::setQuery(const QString& query) {
    if (query_ == query) return;
    query_ = query;
    refresh();
    emit queryChanged();
}

bool PromptsPage::matches(const SavedPrompt& prompt, const QString& query) {
    if (query.isEmpty()) return true;
    const QLocale locale;
    const QString lowered = locale.toLower(query);
    return locale.toLower(prompt.name).contains(lowered) || locale.toLower(prompt.body).contains(lowered);
}

QList<SavedPrompt> PromptsPage::filtered() const {
    QList<SavedPrompt> shown;
    if (!store_) return shown;
    for (const SavedPrompt& prompt : store_->prompts())
        if (matches(prompt, query_)) shown.append(prompt);
    return shown;
}

void PromptsPage::refresh() {
    const QList<SavedPrompt> shown = filtered();
    rows_.clear();
    QStringList rowIds;
    for (const SavedPrompt& prompt : shown) {
        rows_.insert(prompt.id, prompt);
        rowIds.append(prompt.id);
    }
    // Taken before sync(), so a query that swaps one hit for another changes rows without
    // signalling the count.
    const int before = rowCount();
    // rows_ must be complete by now, because a view may call data() for new ids while the rows
    // change.
    sync(rowIds);
    if (rowCount() != before) emit countChanged();
}

std::optional<SavedPrompt> PromptsPage::shown(const QString& id) const {
    const auto found = rows_.constFind(id);
    if (found == rows_.cend()) return std::nullopt;
    return *found;
}

void PromptsPage::move(int step) {
    const QStringList& rowIds = ids();
    if (rowIds.isEmpty()) return;
    int current = selectedRow();
    // The start lies just outside the list: with 5 rows, step 1 goes from -1 to 0 and step -1 from
    // 5 to 4. The clamp holds longer steps inside, so step 4 from row 3 ends at 4.
    if (current < 0) current = step > 0 ? -1 : int(rowIds.size());
    setSelection(rowIds.at(std::clamp(current + step, 0, int(rowIds.size()) - 1)));
}

void PromptsPage::openSelection() {
    if (!selection_) return;
    if (const std::optional<SavedPrompt> prompt = shown(*selection_)) setEditing(prompt);
}

void PromptsPage::open(const QString& id) {
    const std::optional<SavedPrompt> prompt = shown(id);
    if (!prompt) return;
    setSelection(id);
    setEditing(prompt);
}

void PromptsPage::edit(const QString& id) {
    if (const std::optional<SavedPrompt> prompt = shown(id)) setEditing(prompt);
}

// The fresh id differs from that of a prompt already open, so setEditing() signals and the editor
// starts empty.
void PromptsPage::newPrompt() { setEditing(SavedPrompt{newUuidText(), QString(), QString(), std::nullopt}); }

bool PromptsPage::save(const QVariantMap& prompt) {
    // A missing store or a refused save returns before setEditing(), so the draft is not lost.
    if (!store_ || !store_->save(SavedPrompt::fromVariant(prompt))) return false;
    setEditing(std::nullopt);
    return true;
}

void PromptsPage::cancelEditing() { setEditing(std::nullopt); }

void PromptsPage::pressDelete(const QString& id) {
    if (deleting_ != id) {
        setDeleting(id);
        return;
    }
    if (store_ && store_->remove(id)) setDeleting(std::nullopt);
}

void PromptsPage::cancelDelete() { setDeleting(std::nullopt); }

void PromptsPage::reload() {
    if (store_) store_->load();
}

void PromptsPage::setSelection(std::optional<QString> id) {
    if (selection_ == id) return;
    // The old id is kept so that the row losing the mark is repainted as well as the one gaining
    // it; data() already sees the new id by then.
    const std::optional<QString> before = std::exchange(selection_, std::move(id));
    changeRows(before, selection_, SelectedRole);
    emit selectionChanged();
}

void PromptsPage::setDeleting(std::optional<QString> id) {
    if (deleting_ == id) return;
    const std::optional<QString> before = std::exchange(deleting_, std::move(id));
    changeRows(before, deleting_, ArmedRole);
    emit deletingChanged();
}

void PromptsPage::setEditing(std::optional<SavedPrompt> prompt) {
    // Same means both closed, or both open on one id. Opening A again replaces editing_ silently;
    // going from A to B or to none signals.
    const bool sameEditor = editing_.has_value() == prompt.has_value() && (!prompt || editing_->id == prompt->id);
    editing_ = std::move(prompt);
    // The open editor keeps its draft while its prompt stays the same one.
    if (!sameEditor) emit editingChanged();
}

void PromptsPage::changeRows(const std::optional<QString>& before, const std::optional<QString>& after, int role) {
    // An absent id, or one the search hides, gives row -1 and is passed over.
    for (const std::optional<QString>& id : {before, after})
        if (const int row = id ? rowOf(*id) : -1; row >= 0) emit dataChanged(index(row), index(row), {role});
}

QVariant PromptsPage::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const QString& id = ids().at(index.row());
    const auto found = rows_.constFind(id);
    // Can happen in the middle of refresh(), when rows_ already lacks a prompt whose row sync()
    // has yet to remove.
    if (found == rows_.cend()) return {};
    switch (role) {
        case IdRole: return id;
        case NameRole:
        case Qt::DisplayRole: return found->name;
        case EngineLabelRole:
            return found->engine ? displayName(engineFromBinaryName(*found->engine)) : QStringLiteral("All engines");
        case SelectedRole: return id == selection_;
        case ArmedRole: return id == deleting_;
        default: return {};
    }
}

QHash<int, QByteArray> PromptsPage::roleNames() const {
    return {{IdRole, "promptId"},
            {NameRole, "name"},
            {EngineLabelRole, "engineLabel"},
            {SelectedRole, "selected"},
            {ArmedRole, "armed"}};
}
