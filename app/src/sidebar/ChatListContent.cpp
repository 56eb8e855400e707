/*
 * Derives the chat list's contents from lane pointers without changing a lane. chats() does the
 * filtering, and its result is what archived(), groups() and results() are meant to receive. Both
 * groups() and archived() sort through byActivity(), while results() runs snippet() over a chat's
 * texts and ranks the hits. Text is compared by grapheme, so an excerpt does not split a visible
 * character.
 */
#include "sidebar/ChatListContent.h"

#include <algorithm>

#include "chatstate/ThreadState.h"
#include "foundation/Graphemes.h"
#include "lanes/Lane.h"

namespace ChatListContent {

namespace {

constexpr qsizetype excerptLength = 80;
// The characters left between two ellipses: 80 - 2 = 78.
constexpr qsizetype windowRoom = 78;

QList<Lane*> byActivity(QList<Lane*> lanes) {
    // The list is a by-value copy, so the caller's order is untouched; lanes with equal activity
    // keep their incoming order.
    std::stable_sort(lanes.begin(), lanes.end(),
                     [](const Lane* a, const Lane* b) { return a->lastActivity() > b->lastActivity(); });
    return lanes;
}

// One character as the match compares it: case folded, canonically composed.
QString folded(QStringView character) {
    return character.toString().toCaseFolded().normalized(QString::NormalizationForm_C);
}

// Folding one grapheme at a time keeps index n here on index n of the original text, even where
// folding changes a character's length. snippet() relies on that to cut the excerpt from the
// unfolded text.
QList<QString> foldedCharacters(const Graphemes& text) {
    QList<QString> characters;
    characters.reserve(text.size());
    for (qsizetype index = 0; index < text.size(); ++index) characters.append(folded(text.at(index)));
    return characters;
}

QString firstUserText(const ThreadState& state) {
    for (const ThreadState::Item& item : state.items())
        if (item.kind == ThreadState::Item::user) return item.text;
    return {};
}

}  // namespace

bool isListed(const Lane& lane) { return lane.kind() == Lane::Kind::thread && !lane.agentId; }

QList<Lane*> chats(const QList<Lane*>& lanes) {
    QList<Lane*> listed;
    for (Lane* lane : lanes)
        if (isListed(*lane)) listed.append(lane);
    return listed;
}

QList<Lane*> archived(const QList<Lane*>& chats) {
    QList<Lane*> found;
    for (Lane* lane : chats)
        if (lane->archived()) found.append(lane);
    return byActivity(found);
}

QList<Group> groups(const QList<Lane*>& chats, const QDateTime& now, const QTimeZone& zone) {
    QList<Lane*> pinned, others;
    for (Lane* lane : chats) {
        // Checked before the pin, so a chat both archived and pinned appears in no group.
        if (lane->archived()) continue;
        (lane->pinned() ? pinned : others).append(lane);
    }
    const QDate today = now.toTimeZone(zone).date();
    // Subtracting days from the date, not hours from the time, stays right across 23- and 25-hour
    // days. With today 10 March, t1 is the start of 9 March and t7 that of 3 March: a chat from 3
    // March is in "Last 7 days", one from 2 March in "Older".
    const QDateTime t0 = today.startOfDay(zone);
    const QDateTime t1 = today.addDays(-1).startOfDay(zone);
    const QDateTime t7 = today.addDays(-7).startOfDay(zone);
    QList<Group> all = {{QStringLiteral("Pinned"), byActivity(pinned)},
                        {QStringLiteral("Today"), {}},
                        {QStringLiteral("Yesterday"), {}},
                        {QStringLiteral("Last 7 days"), {}},
                        {QStringLiteral("Older"), {}}};
    for (Lane* lane : byActivity(others)) {
        const QDateTime at = lane->lastActivity();
        // The numbers index the list above, where 0 is "Pinned"; empty groups are removed after
        // this loop because removing them earlier would shift the indexes.
        const int group = at >= t0 ? 1 : at >= t1 ? 2 : at >= t7 ? 3 : 4;
        all[group].lanes.append(lane);
    }
    all.removeIf([](const Group& group) { return group.lanes.isEmpty(); });
    return all;
}

std::optional<QString> snippet(const QString& text, const QString& query) {
    // An empty needle would match at position 0 of whatever text is given.
    if (query.isEmpty()) return std::nullopt;
    const Graphemes characters(text);
    const Graphemes wanted(query);
    const QList<QString> haystack = foldedCharacters(characters);
    const QList<QString> needle = foldedCharacters(wanted);
    const qsizetype length = needle.size();
    qsizetype at = -1;
    for (qsizetype start = 0; start + length <= haystack.size() && at < 0; ++start)
        if (std::equal(needle.begin(), needle.end(), haystack.begin() + start)) at = start;
    if (at < 0) return std::nullopt;

    // Centres the match. For a 4-character match at 100 in a 200-character text, lead is (78 - 4)
    // / 2 = 37, so s is 63 and to is 63 + 79 = 142, then 141 once cut: 78 characters plus two
    // ellipses make 80. A match near the start gives s <= 0, and the window begins at 0 with no
    // leading ellipsis.
    const qsizetype lead = (windowRoom - std::min(length, windowRoom)) / 2;
    const qsizetype s = at - lead;
    const qsizetype from = std::max<qsizetype>(s, 0);
    const qsizetype span = s <= 0 ? excerptLength : excerptLength - 1;
    qsizetype to = std::min(from + span, characters.size());
    const bool cut = to < characters.size();
    // The window's last character gives way to the closing ellipsis.
    if (cut) --to;
    QString window;
    for (qsizetype index = from; index < to; ++index) {
        const QStringView character = characters.at(index);
        window += CharacterClass::isWhiteSpace(character) ? QStringView(u" ") : character;
    }
    return (s >= 1 ? QStringLiteral("…") : QString()) + window + (cut ? QStringLiteral("…") : QString());
}

QList<Result> results(const QList<Lane*>& chats, const QString& query) {
    QList<Result> found;
    if (query.isEmpty()) return found;
    for (Lane* lane : chats) {
        const std::shared_ptr<ThreadState> state = lane->thread();
        const QString texts[] = {lane->title(), state ? firstUserText(*state) : QString(),
                                 state ? state->lastAssistantText() : QString()};
        // The break leaves at most one result per chat, from the first text that matches, so a
        // title hit hides hits in the messages. A chat without a thread is searched by its title
        // alone.
        for (int index = 0; index < 3; ++index) {
            if (std::optional<QString> excerpt = snippet(texts[index], query)) {
                found.append(Result{lane, *excerpt, index == 0});
                break;
            }
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Result& a, const Result& b) {
        if (a.titleMatch != b.titleMatch) return a.titleMatch;
        const QDateTime aAt = a.lane->lastActivity(), bAt = b.lane->lastActivity();
        if (aAt != bAt) return aAt > bAt;
        return a.lane->id() < b.lane->id();
    });
    return found;
}

}  // namespace ChatListContent
