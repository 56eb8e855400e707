/*
 * Turns key events seen by an application-wide filter into push-to-talk actions. eventFilter()
 * lets through what applies() declines, asks decide() about the rest, calls act for starts and
 * stops, and returns whether the field is denied the event. held_ carries the chord from one event
 * to the next.
 */
#include "dictation/DictationKeys.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace {

constexpr Qt::KeyboardModifiers chordModifiers = Qt::AltModifier | Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers countedModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

}  // namespace

DictationKeys::Action DictationKeys::decide(const Key& key) {
    if (key.key == Qt::Key_Space) {
        if (held_) {
            // While held, modifiers no longer matter: Space stays with the chord until its real
            // release, even after Alt or Shift was let go.
            if (key.press || key.autoRepeat) return Action::consume;
            held_ = false;
            return Action::stopAndConsume;
        }
        // Masking ignores flags such as the keypad's, while Ctrl+Alt+Shift+Space still differs
        // from the chord and passes.
        if (!key.press || (key.modifiers & countedModifiers) != chordModifiers) return Action::pass;
        if (key.autoRepeat) return Action::consume;
        held_ = true;
        return Action::startAndConsume;
    }
    // The chord's modifier let go first: stop now; Space's release stays the chord's. X11 keymaps
    // name Alt pressed with Shift Meta.
    if (held_ && !key.press && !key.autoRepeat &&
        (key.key == Qt::Key_Alt || key.key == Qt::Key_Shift || key.key == Qt::Key_Meta))
        return Action::stopAndPass;
    return Action::pass;
}

void DictationKeys::watch(bool on) {
    // Without an application watching_ stays unchanged, so a later call can still install the
    // filter.
    if (on == watching_ || !QCoreApplication::instance()) return;
    watching_ = on;
    if (on)
        QCoreApplication::instance()->installEventFilter(this);
    else
        QCoreApplication::instance()->removeEventFilter(this);
}

bool DictationKeys::eventFilter(QObject* receiver, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    if (!applies || !applies(receiver)) return false;
    const auto* keyEvent = static_cast<QKeyEvent*>(event);
    const Action action =
        decide({event->type() == QEvent::KeyPress, keyEvent->key(), keyEvent->modifiers(), keyEvent->isAutoRepeat()});
    if (action != Action::pass && action != Action::consume && act) act(action);
    return action == Action::consume || action == Action::startAndConsume || action == Action::stopAndConsume;
}
