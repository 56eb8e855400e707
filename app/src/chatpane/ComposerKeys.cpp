/*
 * Pure helpers for the composer's keyboard handling: action() only decides what a key means from a
 * snapshot of the composer, and the caller carries it out, using the other two to move the
 * selection or cut a mention.
 */
#include "chatpane/ComposerKeys.h"

#include "foundation/Graphemes.h"

namespace ComposerKeys {

Action action(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat, const Context& context) {
    const bool suggestions = context.suggestionCount > 0;
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Shift is the only modifier that matters: it alone makes a line break.
            if (modifiers & Qt::ShiftModifier) return Action::editor;
            if (autoRepeat) return Action::swallow;
            return suggestions ? Action::acceptSuggestion : Action::submit;
        case Qt::Key_Tab: return suggestions ? Action::acceptSuggestion : Action::editor;
        case Qt::Key_Up: return suggestions ? Action::previousSuggestion : Action::editor;
        case Qt::Key_Down: return suggestions ? Action::nextSuggestion : Action::editor;
        case Qt::Key_Escape:
            if (!suggestions) return Action::editor;
            return context.mentionQuery ? Action::removeMention : Action::clearDraft;
        case Qt::Key_Backspace:
            return context.draftEmpty && context.hasAttachments ? Action::removeLastAttachment : Action::editor;
        default: return Action::editor;
    }
}

int moved(int selection, int count, int step) {
    if (count <= 0) return selection;
    // The added count keeps the result from going negative, as % keeps the sign in C++: row 0 of 3
    // moved by -1 gives -1, then 2.
    return ((selection + step) % count + count) % count;
}

QString withoutMention(const QString& draft, const QString& query) {
    const Graphemes characters(draft);
    // The extra 1 is the "@": "hi @bo" with query "bo" keeps 6 - 2 - 1 = 3 characters, "hi ".
    const qsizetype keep = std::max<qsizetype>(0, characters.size() - Graphemes(query).size() - 1);
    return characters.slice(0, keep).toString();
}

}  // namespace ComposerKeys
