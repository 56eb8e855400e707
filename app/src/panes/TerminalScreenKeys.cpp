/*
 * Turns key presses, composed text, pastes and mouse events into calls on the state machine or
 * bytes for the program. key() tries three routes in turn: keys libvterm has names for, control
 * characters sent straight through events.output, then the text of the key. mouseButton() reports
 * at the position the last mouseMove() gave, so the move has to come first.
 */
#include <vterm.h>

#include <algorithm>

#include "panes/TerminalPaste.h"
#include "panes/TerminalScreen.h"

// Keys become the bytes the program expects under the terminal's current modes (cursor-key
// mode, keypad mode, bracketed paste), which the state machine tracks.
namespace {

// Other Qt modifiers are dropped, since libvterm knows only these three.
VTermModifier modifierOf(Qt::KeyboardModifiers modifiers) {
    int result = VTERM_MOD_NONE;
    if (modifiers & Qt::ShiftModifier) result |= VTERM_MOD_SHIFT;
    if (modifiers & Qt::AltModifier) result |= VTERM_MOD_ALT;
    if (modifiers & Qt::ControlModifier) result |= VTERM_MOD_CTRL;
    return VTermModifier(result);
}

VTermKey namedKey(int qtKey) {
    switch (qtKey) {
        case Qt::Key_Return: return VTERM_KEY_ENTER;
        case Qt::Key_Enter: return VTERM_KEY_KP_ENTER;
        case Qt::Key_Tab: return VTERM_KEY_TAB;
        case Qt::Key_Backtab: return VTERM_KEY_TAB;
        case Qt::Key_Backspace: return VTERM_KEY_BACKSPACE;
        case Qt::Key_Escape: return VTERM_KEY_ESCAPE;
        case Qt::Key_Up: return VTERM_KEY_UP;
        case Qt::Key_Down: return VTERM_KEY_DOWN;
        case Qt::Key_Left: return VTERM_KEY_LEFT;
        case Qt::Key_Right: return VTERM_KEY_RIGHT;
        case Qt::Key_Insert: return VTERM_KEY_INS;
        case Qt::Key_Delete: return VTERM_KEY_DEL;
        case Qt::Key_Home: return VTERM_KEY_HOME;
        case Qt::Key_End: return VTERM_KEY_END;
        case Qt::Key_PageUp: return VTERM_KEY_PAGEUP;
        case Qt::Key_PageDown: return VTERM_KEY_PAGEDOWN;
        default: break;
    }
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F35) return VTermKey(VTERM_KEY_FUNCTION(qtKey - Qt::Key_F1 + 1));
    return VTERM_KEY_NONE;
}

}  // namespace

bool TerminalScreen::key(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text) {
    VTerm* vt = vterm_;
    if (const VTermKey named = namedKey(qtKey); named != VTERM_KEY_NONE) {
        int mod = modifierOf(modifiers);
        // Qt gives Shift+Tab a key of its own, which maps to the plain Tab; Shift is added back so
        // the program can tell the two apart.
        if (qtKey == Qt::Key_Backtab) mod |= VTERM_MOD_SHIFT;
        vterm_keyboard_key(vt, named, VTermModifier(mod));
        return true;
    }
    if ((modifiers & Qt::ControlModifier) &&
        ((qtKey >= Qt::Key_At && qtKey <= Qt::Key_Underscore) || qtKey == Qt::Key_Space)) {
        // Control with a letter or one of @[\]^_ (or space) sends the control character itself,
        // as every shell expects; Alt puts an escape before it.
        QByteArray bytes;
        if (modifiers & Qt::AltModifier) bytes.append('\033');
        // The low five bits make the control character: C is 0x43 and gives 3, [ is 0x5B and gives
        // 27. Space gives NUL.
        bytes.append(char(qtKey == Qt::Key_Space ? 0 : (qtKey & 0x1F)));
        if (events.output) events.output(bytes);
        return true;
    }
    if (text.isEmpty()) return false;
    // Shift is already in the text, "A" rather than "a", so only Alt is left for libvterm to
    // encode.
    const VTermModifier mod = modifierOf(modifiers & ~(Qt::ShiftModifier | Qt::ControlModifier));
    for (char32_t c : text.toUcs4())
        if (c >= 0x20 && c != 0x7F) vterm_keyboard_unichar(vt, c, mod);
    return true;
}

void TerminalScreen::type(const QString& text) {
    for (char32_t c : text.toUcs4())
        if (c >= 0x20 && c != 0x7F) vterm_keyboard_unichar(vterm_, c, VTERM_MOD_NONE);
}

void TerminalScreen::paste(const QString& text) {
    const QString sanitised = TerminalPaste::sanitised(text);
    if (sanitised.isEmpty()) return;
    // The start and end calls send the bracketed-paste marks only if the program turned that mode
    // on, and the text has to go out between them.
    vterm_keyboard_start_paste(vterm_);
    if (events.output) events.output(sanitised.toUtf8());
    vterm_keyboard_end_paste(vterm_);
}

void TerminalScreen::mouseMove(int row, int column, Qt::KeyboardModifiers modifiers) {
    // A pointer outside the screen reports the nearest cell: with 24 rows, row 30 becomes 23.
    vterm_mouse_move(vterm_, std::clamp(row, 0, rows_ - 1), std::clamp(column, 0, columns_ - 1), modifierOf(modifiers));
}

void TerminalScreen::mouseButton(int button, bool pressed, Qt::KeyboardModifiers modifiers) {
    vterm_mouse_button(vterm_, button, pressed, modifierOf(modifiers));
}
