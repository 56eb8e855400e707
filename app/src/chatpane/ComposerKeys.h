#pragma once

#include <QString>
#include <Qt>

// What a key pressed in the composer's editor does: act on the suggestion list, send,
// trim the draft or drop an attachment, or fall through to the editor.
namespace ComposerKeys {

enum class Action {
    // Not consumed: the editor's own behaviour.
    editor,
    // Consumed with no effect: a held Return repeating.
    swallow,
    acceptSuggestion,
    submit,
    previousSuggestion,
    nextSuggestion,
    removeMention,
    clearDraft,
    removeLastAttachment,
};

struct Context {
    int suggestionCount = 0;
    bool mentionQuery = false;
    bool draftEmpty = true;
    bool hasAttachments = false;
};

Action action(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat, const Context& context);
// The selection one row up (-1) or down (+1), wrapping at both ends.
int moved(int selection, int count, int step);
// The draft without its last "@" and the query typed after it, counted in characters.
QString withoutMention(const QString& draft, const QString& query);

}  // namespace ComposerKeys
