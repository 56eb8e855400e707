/*
 * Connects a dictation's callbacks to one field and writes final texts into it. Focus reaches the
 * dictation combined with the application's active state, and selection changes in the editor
 * update its insertion point. A final text comes back through onFinal to insert(), which places
 * it, edits the field and moves the insertion point behind the new words.
 */
#include "dictation/DictationTarget.h"

#include <QGuiApplication>

#include "dictation/Dictation.h"

DictationTarget::DictationTarget(Dictation& dictation, Field field, bool focused, QObject* parent)
    : QObject(parent), dictation_(dictation), field_(std::move(field)), focused_(focused) {
    dictation_.onStart = field_.focus;
    dictation_.onFinal = [this](const QString& text) { insert(text); };
    dictation_.setFocused(focused_);
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            // focused_ keeps the field's own focus, so returning to the foreground restores it
            // without another setFocused() call.
            dictation_.setFocused(focused_ && state == Qt::ApplicationActive);
        });
}

// onFinal captures this, so the dictation must forget it before the binding goes.
DictationTarget::~DictationTarget() { dictation_.detach(); }

void DictationTarget::setEditor(QQuickItem* editor) {
    if (editor == editor_) return;
    // Otherwise the former editor's selection changes would keep calling followSelection().
    for (const QMetaObject::Connection& connection : std::as_const(editorConnections_)) disconnect(connection);
    editorConnections_.clear();
    editor_ = editor;
    dictation_.setEditor(editor);
    if (editor) {
        // The insertion point follows the caret while the field has the focus.
        for (const char* signal : {SIGNAL(selectionStartChanged()), SIGNAL(selectionEndChanged())})
            editorConnections_.append(connect(editor, signal, this, SLOT(followSelection())));
    }
    emit editorChanged();
}

void DictationTarget::followSelection() {
    if (dictation_.fieldFocused() && editor_ && editor_ == dictation_.editor() && editor_->hasActiveFocus())
        dictation_.captureEditor();
}

void DictationTarget::setFocused(bool focused) {
    focused_ = focused;
    dictation_.setFocused(focused && QGuiApplication::applicationState() == Qt::ApplicationActive);
}

void DictationTarget::insert(const QString& text) {
    const QString current = field_.text();
    // The editor's selection counts only when both texts are equal, since its positions would
    // point elsewhere in a different text.
    const bool throughEditor = editor_ && editor_->property("text").toString() == current;
    std::optional<Dictation::Range> range = dictation_.insertionRange();
    if (throughEditor)
        range =
            Dictation::Range{editor_->property("selectionStart").toInt(), editor_->property("selectionEnd").toInt()};
    const std::optional<Dictation::Placement> placement = Dictation::place(text, current, range);
    if (!placement) {
        dictation_.insertionFailed(text);
        return;
    }
    const Dictation::Range replaced = placement->replaced;
    if (throughEditor) {
        // The editor's own editing, so its undo takes the dictated words back.
        if (replaced.end > replaced.start)
            QMetaObject::invokeMethod(editor_, "remove", Q_ARG(int, replaced.start), Q_ARG(int, replaced.end));
        // Removal comes first and leaves the start position valid for the insertion.
        QMetaObject::invokeMethod(editor_, "insert", Q_ARG(int, replaced.start), Q_ARG(QString, placement->piece));
        field_.setText(editor_->property("text").toString());
    } else {
        field_.setText(placement->text);
    }
    // A 6-character piece replacing 5 to 8 leaves the insertion point at 11.
    dictation_.inserted(replaced.start + int(placement->piece.size()));
}
