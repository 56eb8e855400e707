#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>

class Dictation;

// Binds one text field as the target of a dictation: starting dictation focuses the field, the
// final text is inserted at the remembered insertion point (through the field's editor when it
// shows the field's text, so the editor's undo keeps it), and the dictation knows whether the
// field has the focus (never while the application is in the background). While the field has
// the focus the insertion point follows the editor's selection. Destroying the binding ends a
// running dictation without inserting. Main thread only.
class DictationTarget : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The field's owner binds its dictation")
    // The field's QML text editor (TextEdit or TextArea); none: text is written to the field only.
    Q_PROPERTY(QQuickItem* editor READ editor WRITE setEditor NOTIFY editorChanged)

public:
    struct Field {
        std::function<QString()> text;
        std::function<void(const QString&)> setText;
        std::function<void()> focus;
    };

    DictationTarget(Dictation& dictation, Field field, bool focused, QObject* parent = nullptr);
    ~DictationTarget() override;

    QQuickItem* editor() const { return editor_; }
    void setEditor(QQuickItem* editor);
    // The field gained or lost the focus.
    void setFocused(bool focused);
    // Inserts a final text into the field at the remembered insertion point.
    void insert(const QString& text);

signals:
    void editorChanged();

private slots:
    void followSelection();

private:
    Dictation& dictation_;
    Field field_;
    bool focused_;
    QPointer<QQuickItem> editor_;
    QList<QMetaObject::Connection> editorConnections_;
};
