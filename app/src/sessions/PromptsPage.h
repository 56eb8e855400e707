#pragma once

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "foundation/IdListModel.h"
#include "sessions/PromptStore.h"

// The state of the Prompts page behind PromptsView.qml and its rows: the prompts that pass
// the search, in stored order, keyed by id (changes move, insert and remove rows, never
// reset them); the selected row, which is the keyboard cursor; the one row whose deletion
// waits for a second click; and the prompt open in the editor. It starts afresh with each
// page and lasts while the page is shown. Main thread only.
class PromptsPage : public IdListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(PromptStore* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    // The prompt in the editor as the editor reads it, or null while the list shows.
    Q_PROPERTY(QVariant editing READ editing NOTIFY editingChanged)
    // The id of the prompt in the editor, one entry or none: the editor is made anew for each id.
    Q_PROPERTY(QStringList editorKey READ editorKey NOTIFY editingChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    enum Roles { IdRole = Qt::UserRole + 1, NameRole, EngineLabelRole, SelectedRole, ArmedRole };
    Q_ENUM(Roles)

    // Over the application's prompt store until another is set.
    explicit PromptsPage(QObject* parent = nullptr);

    PromptStore* store() const { return store_; }
    void setStore(PromptStore* store);
    QString query() const { return query_; }
    void setQuery(const QString& query);
    // The selected prompt's id; it may name a prompt the search hides or that is gone.
    std::optional<QString> selection() const { return selection_; }
    // The id of the row whose deletion waits for its second press.
    std::optional<QString> deleting() const { return deleting_; }
    // The row of the selection, -1 when it is not shown.
    Q_INVOKABLE int selectedRow() const { return selection_ ? rowOf(*selection_) : -1; }
    QVariant editing() const { return editing_ ? QVariant(editing_->toVariant()) : QVariant(); }
    QStringList editorKey() const { return editing_ ? QStringList{editing_->id} : QStringList(); }
    int count() const { return rowCount(); }
    QString error() const { return store_ ? store_->errorText() : QString(); }

    // The store's prompts whose name or body holds the query, ignoring case (every prompt
    // for an empty query; white space counts), in stored order.
    QList<SavedPrompt> filtered() const;
    static bool matches(const SavedPrompt& prompt, const QString& query);

    // Moves the selection by `step` rows, without wrapping. With no selected row shown, a
    // step down selects the first row and a step up the last.
    Q_INVOKABLE void move(int step);
    // Opens the selected row in the editor, when it is shown.
    Q_INVOKABLE void openSelection();
    // Selects the row, then opens it.
    Q_INVOKABLE void open(const QString& id);
    // Opens the row in the editor; the selection stays.
    Q_INVOKABLE void edit(const QString& id);
    // Opens an empty prompt with a fresh id; nothing is stored before the editor saves.
    Q_INVOKABLE void newPrompt();
    // Stores the editor's finished prompt; the editor closes only when it was stored.
    Q_INVOKABLE bool save(const QVariantMap& prompt);
    Q_INVOKABLE void cancelEditing();
    // The row's delete button: the first press arms the row (disarming any other), the
    // second deletes; a failed deletion leaves the row armed.
    Q_INVOKABLE void pressDelete(const QString& id);
    Q_INVOKABLE void cancelDelete();
    Q_INVOKABLE void reload();
    // The row of a prompt, -1 when it is not shown.
    Q_INVOKABLE int rowOf(const QString& id) const { return int(ids().indexOf(id)); }

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void storeChanged();
    void queryChanged();
    void selectionChanged();
    void deletingChanged();
    void editingChanged();
    void countChanged();
    void errorChanged();

private:
    void refresh();
    void setSelection(std::optional<QString> id);
    void setDeleting(std::optional<QString> id);
    void setEditing(std::optional<SavedPrompt> prompt);
    void changeRows(const std::optional<QString>& before, const std::optional<QString>& after, int role);
    std::optional<SavedPrompt> shown(const QString& id) const;

    QPointer<PromptStore> store_;
    QString query_;
    std::optional<QString> selection_;
    std::optional<QString> deleting_;
    std::optional<SavedPrompt> editing_;
    // The shown prompts by id, for the rows.
    QHash<QString, SavedPrompt> rows_;
};
