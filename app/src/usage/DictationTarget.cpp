/*
 * Hooks one field's functions into the dictation on construction and lets go through `detach` on
 * destruction.
 */
#include "usage/DictationTarget.h"

#include <QGuiApplication>

#include "usage/Dictation.h"

DictationTarget::DictationTarget(Dictation& dictation, Field field, bool focused, QObject* parent)
    : QObject(parent), dictation_(dictation), field_(std::move(field)), focused_(focused) {
    dictation_.onStart = field_.focus;
    // The field is read when the text arrives, so edits made during transcription are kept.
    dictation_.onFinal = [this](const QString& text) { field_.setText(dictation_.insert(text, field_.text())); };
    dictation_.setFocused(focused_);
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            dictation_.setFocused(focused_ && state == Qt::ApplicationActive);
        });
}

// `onFinal` captures this object, so the dictation must drop it before the members go.
DictationTarget::~DictationTarget() { dictation_.detach(); }

void DictationTarget::setFocused(bool focused) {
    focused_ = focused;
    dictation_.setFocused(focused);
}
