/*
 * Turns text into blocks in one forward pass: the text is cut into line views, each line is tested
 * for the block it opens, and the collectors for lists, quotes and table rows take the following
 * lines by advancing a shared index. Lines that open nothing wait as a pending paragraph, flushed
 * before another block is added. A piece cut from a longer text may begin inside a block, and its
 * first lines then go to that block before the normal tests run. ListNesting separately numbers
 * raw list lines one by one, keeping only the stack of open levels between calls.
 */
#include "markdown/MarkdownBlocks.h"

#include "foundation/Graphemes.h"

namespace MarkdownBlocks {

namespace {

QString joined(const QList<QStringView>& pieces, QChar separator) {
    QString result;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0) result += separator;
        result += pieces[i];
    }
    return result;
}

}  // namespace

QString normalizedLineEndings(const QString& text) {
    if (!text.contains(u'\r')) return text;
    QString result = text;
    // A carriage return with no line feed after it stays in the text, and splitLines does not cut
    // there.
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return result;
}

QList<QStringView> splitLines(QStringView normalized) {
    QList<QStringView> lines;
    qsizetype start = 0;
    for (qsizetype end = normalized.indexOf(u'\n'); end >= 0; end = normalized.indexOf(u'\n', start)) {
        lines.append(normalized.sliced(start, end - start));
        start = end + 1;
    }
    // The rest after the last line feed is added even when empty, so the result has at least one
    // line; parseNormalized relies on that when it reads lines[0].
    lines.append(normalized.sliced(start));
    return lines;
}

bool isBlank(QStringView line) { return trimmedCharacters(line).isEmpty(); }

bool beginsWithCharacter(QStringView text, QChar c) {
    // Eight code units are enough to tell the first character, and keep the test cheap on a long
    // line.
    return Graphemes(text.first(std::min<qsizetype>(text.size(), 8))).is(0, c);
}

QStringView fenceOpener(QStringView trimmedLine) {
    const Graphemes characters(trimmedLine.first(std::min<qsizetype>(trimmedLine.size(), 8)));
    for (const QChar mark : {QChar(u'`'), QChar(u'~')}) {
        // A longer run yields the same three-mark fence, so a block opened by four backticks is
        // closed by a line of three.
        if (characters.countLeading(mark) >= 3) return trimmedLine.first(3);
    }
    return {};
}

bool beginsWithFence(QStringView trimmedLine, QStringView fence) {
    return !fence.isEmpty() && fenceOpener(trimmedLine) == fence;
}

std::optional<std::pair<int, QString>> heading(QStringView trimmedLine) {
    const Graphemes characters(trimmedLine);
    const qsizetype count = characters.countLeading(u'#');
    // For "## Title" the count is 2 and character 2 is the space, giving level 2 and "Title".
    // "##Title", a bare "##" and seven marks are no headings.
    if (count < 1 || count > 6 || characters.size() <= count || !characters.is(count, u' ')) return std::nullopt;
    return std::pair{int(count), trimmedCharacters(characters.from(count)).toString()};
}

bool isRule(QStringView trimmedLine) {
    const Graphemes characters(trimmedLine);
    if (characters.size() < 3) return false;
    for (const QChar mark : {QChar(u'-'), QChar(u'*'), QChar(u'_')}) {
        if (characters.countLeading(mark) == characters.size()) return true;
    }
    return false;
}

bool isTableSeparator(QStringView line) {
    const Graphemes characters(trimmedCharacters(line));
    if (!characters.is(0, u'|')) return false;
    bool dash = false;
    for (qsizetype i = 0; i < characters.size(); ++i) {
        dash = dash || characters.is(i, u'-');
        if (!characters.is(i, u'|') && !characters.is(i, u'-') && !characters.is(i, u':') && !characters.is(i, u' '))
            return false;
    }
    // At least one dash is required, so a row of empty cells such as "| |" does not pass for a
    // separator.
    return dash;
}

QStringList cells(QStringView line) {
    const Graphemes characters(trimmedCharacters(line));
    qsizetype first = 0;
    qsizetype last = characters.size();
    if (characters.is(first, u'|')) ++first;
    // The check against `first` keeps a lone "|" from being taken as both the opening and the
    // closing pipe.
    if (last > first && characters.is(last - 1, u'|')) --last;
    QStringList result;
    qsizetype start = first;
    // Runs up to and including `last`, so the final cell is added without a pipe to end it: "| a |
    // b" gives "a" and "b", and an empty line gives one empty cell.
    for (qsizetype i = first; i <= last; ++i) {
        if (i == last || characters.is(i, u'|')) {
            result.append(trimmedCharacters(characters.slice(start, i)).toString());
            start = i + 1;
        }
    }
    return result;
}

std::optional<std::pair<bool, QString>> listMarker(QStringView line) {
    const Graphemes characters(trimmedCharacters(line));
    if ((characters.is(0, u'-') || characters.is(0, u'*') || characters.is(0, u'+')) && characters.is(1, u' '))
        return std::pair{false, characters.from(2).toString()};
    qsizetype digits = 0;
    while (digits < characters.size() && CharacterClass::isNumeric(characters.at(digits))) ++digits;
    // At most three digits make a marker, so a line beginning "1999. " stays text. The written
    // number is dropped, as items are numbered by their place.
    if (digits < 1 || digits > 3 || characters.size() < digits + 2) return std::nullopt;
    if ((characters.is(digits, u'.') || characters.is(digits, u')')) && characters.is(digits + 1, u' '))
        return std::pair{true, characters.from(digits + 2).toString()};
    return std::nullopt;
}

// Counts spaces only; a line that begins with a tab has indentation 0.
int indent(QStringView line) { return int(Graphemes(line).countLeading(u' ')); }

bool plainLine(QStringView trimmedLine) {
    return !heading(trimmedLine) && !isRule(trimmedLine) && !beginsWithCharacter(trimmedLine, u'>') &&
           !beginsWithCharacter(trimmedLine, u'|');
}

// The normalised copy lives until parseNormalized returns, which is long enough because blocks
// hold strings of their own, not views.
QList<Block> parse(QStringView text) { return parseNormalized(normalizedLineEndings(text.toString())); }

namespace {

// The lines of one list from line `i` on, as items of the list at indentation `base`, until a
// blank line or a line of no more indentation that is no item. A line before any item of
// `list` goes on with the item the part before ended in.
void collectList(const QList<QStringView>& lines, qsizetype& i, int base, Bullets& list) {
    for (; i < lines.size(); ++i) {
        const QStringView line = lines[i];
        if (isBlank(line)) break;
        const int depth = indent(line);
        const auto marker = listMarker(line);
        // An item indented less than `base` still joins this list, and so does one of the other
        // marker kind.
        if (marker && depth <= base) {
            list.items.append(ListItem{marker->second, {}});
            continue;
        }
        // `i` stays on the line that ends the list, for the caller to read: "- a" followed by an
        // unindented "b" gives a list and a paragraph.
        if (depth <= base) break;
        // Reached only in a continued part, since a new list starts on its own marker line at
        // `base`.
        if (list.items.isEmpty()) {
            list.items.append(ListItem{});
            list.continuesItem = true;
        }
        if (marker) {
            list.items.last().children.append(Graphemes(line).from(base + 2).toString());
        } else {
            list.items.last().text += u' ' + trimmedCharacters(line).toString();
        }
    }
}

// The quote's text of each line from line `i` on that begins with ">".
void collectQuote(const QList<QStringView>& lines, qsizetype& i, QList<QStringView>& texts) {
    for (; i < lines.size(); ++i) {
        const QStringView quoted = trimmedCharacters(lines[i]);
        // Each quote line needs its own ">"; a line without one ends the quote.
        if (!beginsWithCharacter(quoted, u'>')) break;
        texts.append(trimmedCharacters(Graphemes(quoted).from(1)));
    }
}

void collectRows(const QList<QStringView>& lines, qsizetype& i, Table& table) {
    for (; i < lines.size() && beginsWithCharacter(trimmedCharacters(lines[i]), u'|'); ++i)
        table.rows.append(cells(lines[i]));
}

}  // namespace

QList<Block> parseNormalized(QStringView normalized, const Opening& opening) {
    const QList<QStringView> lines = splitLines(normalized);
    const qsizetype count = lines.size();
    QList<Block> blocks;
    QList<QStringView> pending;
    // The paragraph the piece begins inside, while its lines are pending.
    bool continuing = false;
    // Must run before another block is appended, to keep text order. Clearing `continuing` lets
    // only the first paragraph of a piece count as continued.
    const auto flush = [&] {
        if (!pending.isEmpty())
            blocks.append(Paragraph{joined(pending, u' '), continuing, continuing && opening.glued});
        pending.clear();
        continuing = false;
    };

    qsizetype i = 0;
    // The block the piece begins inside goes on with its first lines.
    switch (opening.kind) {
        case Opening::Kind::none: break;
        case Opening::Kind::paragraph:
            // A part of a paragraph begins with a line of it, whatever it looks like.
            if (!isBlank(lines[0])) {
                pending.append(trimmedCharacters(lines[0]));
                continuing = true;
                i = 1;
            }
            break;
        case Opening::Kind::quote: {
            QList<QStringView> texts;
            if (opening.midLine) {
                texts.append(trimmedCharacters(lines[0]));
                i = 1;
            }
            collectQuote(lines, i, texts);
            if (!texts.isEmpty()) blocks.append(Quote{joined(texts, u' '), true, opening.glued});
            break;
        }
        case Opening::Kind::table: {
            // The header comes from `opening` because the lines that declared the table lie before
            // this piece.
            Table table{opening.header, {}, true};
            collectRows(lines, i, table);
            if (!table.rows.isEmpty()) blocks.append(table);
            break;
        }
        case Opening::Kind::list: {
            const QList<ListLevel>& levels = opening.levels;
            Bullets list{{}, !levels.isEmpty() && levels.first().ordered, true, false, levels};
            // The base is the open list's own, as the piece may begin with a nested line whose
            // indentation is deeper.
            collectList(lines, i, opening.listBase, list);
            if (!list.items.isEmpty()) blocks.append(list);
            break;
        }
    }

    // Every pass moves `i` on: collectQuote and collectList are called only when the current line
    // passes their own first test, so they take at least that line.
    while (i < count) {
        const QStringView line = lines[i];
        const QStringView t = trimmedCharacters(line);
        if (const QStringView fence = fenceOpener(t); !fence.isEmpty()) {
            flush();
            const QString language = trimmedCharacters(t.sliced(3)).toString();
            qsizetype close = i + 1;
            while (close < count && !beginsWithFence(trimmedCharacters(lines[close]), fence)) ++close;
            blocks.append(Code{language, joined(lines.mid(i + 1, close - i - 1), u'\n')});
            i = close + 1;
            continue;
        }
        if (t.isEmpty()) {
            flush();
            ++i;
            continue;
        }
        if (auto found = heading(t)) {
            flush();
            blocks.append(Heading{found->first, found->second});
            ++i;
            continue;
        }
        if (isRule(t)) {
            flush();
            blocks.append(Rule{});
            ++i;
            continue;
        }
        if (beginsWithCharacter(t, u'>')) {
            flush();
            QList<QStringView> texts;
            collectQuote(lines, i, texts);
            blocks.append(Quote{joined(texts, u' ')});
            continue;
        }
        // Without a separator on the next line, the line falls through to paragraph text.
        if (beginsWithCharacter(t, u'|') && i + 1 < count && isTableSeparator(lines[i + 1])) {
            flush();
            Table table{cells(t), {}};
            i += 2;
            collectRows(lines, i, table);
            blocks.append(table);
            continue;
        }
        if (auto marker = listMarker(line)) {
            flush();
            Bullets list{{}, marker->first};
            collectList(lines, i, indent(line), list);
            blocks.append(list);
            continue;
        }
        pending.append(t);
        ++i;
    }
    flush();
    return blocks;
}

ListNesting::ListNesting(QList<ListLevel> levels, bool ordered) : levels_(std::move(levels)) {
    // At least one level is held from here on, which item() needs; child() never drops the
    // outermost.
    if (levels_.isEmpty()) levels_.append(ListLevel{0, ordered, 0});
}

ListNesting::Entry ListNesting::item() {
    // Closes all nested lists, so the next nested list numbers from 1 again.
    levels_.resize(1);
    ListLevel& list = levels_.first();
    ++list.count;
    return Entry{0, list.count, list.ordered, {}};
}

ListNesting::Entry ListNesting::child(QStringView line) {
    // The nested lists as a full parse reads them: each level's lines are its parent's lines
    // less the parent's indentation and two characters, the first of them setting its own.
    for (int depth = 1;; ++depth) {
        const auto marker = listMarker(line);
        // No list is open at this depth yet. The new level starts at count 0 because the same line
        // is counted further down.
        if (levels_.size() == depth) {
            if (!marker) return Entry{depth, 0, false, trimmedCharacters(line).toString()};
            levels_.append(ListLevel{indent(line), marker->first, 0});
        }
        ListLevel& list = levels_[depth];
        if (indent(line) <= list.base) {
            // An item closes only the deeper lists; plain text closes this one too, so an item
            // after it starts again at 1. The level is looked up anew below, since resizing can
            // invalidate `list`.
            levels_.resize(depth + (marker ? 1 : 0));
            if (!marker) return Entry{depth, 0, false, trimmedCharacters(line).toString()};
            ++levels_[depth].count;
            return Entry{depth, levels_[depth].count, levels_[depth].ordered, marker->second};
        }
        // Text indented deeper than the list's base leaves the levels open, so the next item here
        // counts on.
        if (!marker) return Entry{depth, 0, false, trimmedCharacters(line).toString()};
        // With base 0, "  - c" becomes "- c" and is read again one depth further down.
        line = Graphemes(line).from(list.base + 2);
    }
}

}  // namespace MarkdownBlocks
