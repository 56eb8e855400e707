/*
 * Maps lane ids to chat text editors and writes prompts into them through the QTextDocument behind
 * each one. An editor has to be registered under its lane id first. Insertion then looks the
 * editor up, reads its selection through QML properties and moves its cursor afterwards.
 */
#include "sessions/ComposerInsertion.h"

#include <QQuickTextDocument>
#include <QTextCursor>
#include <QTextDocument>

#include "design/ToastCenter.h"
#include "foundation/CommandBus.h"

namespace {

// Null when the item's textDocument property holds no QQuickTextDocument; insert treats that like
// a missing editor.
QTextDocument* documentOf(QQuickItem* textView) {
    const auto* document = qobject_cast<QQuickTextDocument*>(textView->property("textDocument").value<QObject*>());
    return document ? document->textDocument() : nullptr;
}

}  // namespace

ComposerInsertion& ComposerInsertion::shared() {
    static ComposerInsertion registry;
    return registry;
}

void ComposerInsertion::registerTextView(QQuickItem* textView, const QString& laneId) {
    views_.removeIf([](const auto& entry) { return entry.value().isNull(); });
    views_.insert(laneId, textView);
}

QQuickItem* ComposerInsertion::textView(const QString& laneId) const { return views_.value(laneId); }

void ComposerInsertion::insert(const QString& text, const QString& laneId) {
    QQuickItem* editor = textView(laneId);
    QTextDocument* document = editor && editor->window() && editor->isVisible() ? documentOf(editor) : nullptr;
    if (!document) {
        CommandBus::shared().post(
            QLatin1String(CommandBus::toast),
            QVariant::fromValue(ToastCenter::Toast::make(
                QStringLiteral("Open the chat first"),
                QStringLiteral("Its composer must be visible to insert a prompt"), ToastCenter::Toast::Kind::error)));
        return;
    }
    editor->forceActiveFocus();
    QTextCursor cursor(document);
    // Anchor at the start, then extend to the end, so that insertText replaces the selection; with
    // both equal it inserts at the cursor.
    cursor.setPosition(editor->property("selectionStart").toInt());
    cursor.setPosition(editor->property("selectionEnd").toInt(), QTextCursor::KeepAnchor);
    // One edit of the document: a single undo takes the whole insertion back.
    cursor.insertText(text);
    // Puts the editor's own cursor behind the new text.
    editor->setProperty("cursorPosition", cursor.position());
}
