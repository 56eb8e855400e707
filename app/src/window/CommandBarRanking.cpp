/*
 * Scores command rows against a typed query and measures the list they fill. filtered trims and
 * lower-cases the query, then hands it with each row's title and subtitle to fuzzy, which tries a
 * substring match first and falls back to a subsequence walk. Both texts are composed before
 * matching, so positions count the same for equivalent spellings. No state is kept between calls.
 */
#include "window/CommandBarRanking.h"

#include <algorithm>

#include "foundation/Graphemes.h"

namespace CommandBarRanking {

namespace {

constexpr int rowHeight = 30;
constexpr int headerHeight = 30;
constexpr int bottomInset = 8;

// Canonically equivalent texts compare equal once both are composed.
QString composed(const QString& text) { return text.normalized(QString::NormalizationForm_C); }

bool isWordStart(const Graphemes& text, qsizetype index) {
    return index == 0 || text.is(index - 1, u' ') || text.is(index - 1, u'/') || text.is(index - 1, u'-');
}

std::optional<int> substringScore(const QString& query, const QString& text) {
    // Only the first occurrence is looked at; one that starts inside a grapheme is refused, which
    // leaves the text to the subsequence walk.
    const qsizetype at = text.indexOf(query);
    if (at < 0 || !Graphemes::isBoundary(text, at)) return std::nullopt;
    const Graphemes before(QStringView(text).first(at));
    const qsizetype offset = before.size();
    const bool afterSpace = offset > 0 && before.is(offset - 1, u' ');
    // The offset costs at most 60 points: "pane" in "new pane" starts at 4 after a space and
    // scores 240 - 4 = 236.
    const int base = offset == 0 || afterSpace ? 240 : 200;
    return base - int(std::min<qsizetype>(offset, 60));
}

std::optional<int> subsequenceScore(const QString& query, const QString& text) {
    const Graphemes wanted(query);
    const Graphemes letters(text);
    qsizetype next = 0;
    // -2 keeps a match at index 0 from counting as adjacent to an earlier one. "np" in "new pane"
    // scores 4 + 4 = 8, both letters being word starts.
    qsizetype previous = -2;
    int score = 0;
    for (qsizetype j = 0; j < letters.size() && next < wanted.size(); ++j) {
        if (letters.at(j) != wanted.at(next)) continue;
        score += 1;
        if (j == previous + 1) score += 3;
        if (isWordStart(letters, j)) score += 3;
        previous = j;
        ++next;
    }
    if (next != wanted.size()) return std::nullopt;
    return score;
}

}  // namespace

std::optional<int> fuzzy(const QString& query, const QString& text) {
    const QString q = composed(query);
    const QString t = composed(text);
    if (const std::optional<int> score = substringScore(q, t)) return score;
    return subsequenceScore(q, t);
}

QList<CommandBarItem> filtered(const QList<CommandBarItem>& items, const QString& query) {
    // Spaces and tabs only: a line break typed into the query stays part of it.
    qsizetype from = 0, to = query.size();
    while (from < to && (query[from] == u' ' || query[from] == u'\t')) ++from;
    while (to > from && (query[to - 1] == u' ' || query[to - 1] == u'\t')) --to;
    const QString q = query.sliced(from, to - from).toLower();
    if (q.isEmpty()) return items;

    // Points into the caller's list, which stays unchanged until the ranked rows are copied out.
    struct Scored {
        int score;
        const CommandBarItem* item;
    };
    std::vector<Scored> scored;
    for (const CommandBarItem& item : items) {
        const QString text = (item.title + u' ' + item.subtitle.value_or(QString())).toLower();
        if (const std::optional<int> score = fuzzy(q, text)) scored.push_back({*score, &item});
    }
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
    QList<CommandBarItem> ranked;
    ranked.reserve(qsizetype(scored.size()));
    for (const Scored& entry : scored) ranked.append(*entry.item);
    return ranked;
}

bool startsGroup(const QList<CommandBarItem>& items, qsizetype index) {
    return index == 0 || items[index].group != items[index - 1].group;
}

double resultHeight(const QList<CommandBarItem>& items) {
    qsizetype headers = 0;
    for (qsizetype i = 0; i < items.size(); ++i)
        if (startsGroup(items, i)) ++headers;
    // Each run of a group counts, so groups A, B, A give 90 + 90 + 8 = 188.
    return double(items.size() * rowHeight + headers * headerHeight + bottomInset);
}

}  // namespace CommandBarRanking
