/*
 * Keeps one short-lived line of engine text per chat, reachable through the chat's QObject
 * children, so it is destroyed with its chat. A status change away from running empties it.
 */
#include "chatstate/EngineNotice.h"

#include "chatstate/ThreadState.h"

EngineNotice::EngineNotice(ThreadState& chat) : QObject(&chat), chat_(chat) {
    connect(&chat, &ThreadState::statusChanged, this, [this] {
        if (chat_.status().kind != ThreadState::Status::running) clear();
    });
}

EngineNotice& EngineNotice::of(ThreadState& chat) {
    if (EngineNotice* kept = find(chat)) return *kept;
    return *new EngineNotice(chat);
}

EngineNotice* EngineNotice::find(const ThreadState& chat) {
    return chat.findChild<EngineNotice*>(QString(), Qt::FindDirectChildrenOnly);
}

void EngineNotice::show(const QString& text) {
    if (chat_.status().kind != ThreadState::Status::running) return;
    // The engine's "..." as the window writes it.
    QString notice = text.simplified();
    // "Reconnecting... 2/5" is stored as "Reconnecting… 2/5"; the comparison below needs this
    // form, or a repeated notice would signal again.
    notice.replace(QStringLiteral("..."), QStringLiteral("…"));
    if (notice == text_) return;
    text_ = notice;
    emit changed();
}

void EngineNotice::clear() {
    if (text_.isEmpty()) return;
    text_.clear();
    emit changed();
}
