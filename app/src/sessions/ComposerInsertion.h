#pragma once

#include <QHash>
#include <QPointer>
#include <QQuickItem>
#include <QString>

// The one registry of the chat composers' live text editors, keyed by lane id, each
// editor held weakly; saved prompts are inserted through it into a lane's composer.
class ComposerInsertion {
public:
    static ComposerInsertion& shared();

    // Drops the entries whose editor is gone, then maps the lane to this editor
    // (replacing the lane's earlier one).
    void registerTextView(QQuickItem* textView, const QString& laneId);
    // The lane's live editor, or none.
    QQuickItem* textView(const QString& laneId) const;

    // Types the text into the lane's editor over its selection, as typing would (one undo
    // step), after giving it the keyboard focus. An editor that is gone, has no window or is
    // not visible in it takes nothing: an error toast says so instead.
    void insert(const QString& text, const QString& laneId);

private:
    QHash<QString, QPointer<QQuickItem>> views_;
};
