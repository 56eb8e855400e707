#include "markdown/MarkdownBlocks.h"

#include "foundation/Graphemes.h"

namespace MarkdownBlocks {

namespace {

bool beginsWith(QStringView text, QChar c) {
    return Graphemes(text.first(std::min<qsizetype>(text.size(), 8))).is(0, c);
}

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
    lines.append(normalized.sliced(start));
    return lines;
}

bool isBlank(QStringView line) { return trimmedCharacters(line).isEmpty(); }

QStringView fenceOpener(QStringView trimmedLine) {
    const Graphemes characters(trimmedLine.first(std::min<qsizetype>(trimmedLine.size(), 8)));
    for (const QChar mark : {QChar(u'`'), QChar(u'~')}) {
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
    return dash;
}

QStringList cells(QStringView line) {
    const Graphemes characters(trimmedCharacters(line));
    qsizetype first = 0;
    qsizetype last = characters.size();
    if (characters.is(first, u'|')) ++first;
    if (last > first && characters.is(last - 1, u'|')) --last;
    QStringList result;
    qsizetype start = first;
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
    if (digits < 1 || digits > 3 || characters.size() < digits + 2) return std::nullopt;
    if ((characters.is(digits, u'.') || characters.is(digits, u')')) && characters.is(digits + 1, u' '))
        return std::pair{true, characters.from(digits + 2).toString()};
    return std::nullopt;
}

int indent(QStringView line) { return int(Graphemes(line).countLeading(u' ')); }

bool plainLine(QStringView trimmedLine) {
    return !heading(trimmedLine) && !isRule(trimmedLine) && !beginsWith(trimmedLine, u'>') &&
           !beginsWith(trimmedLine, u'|');
}

QList<Block> parse(QStringView text) { return parseNormalized(normalizedLineEndings(text.toString())); }

QList<Block> parseNormalized(QStringView normalized) {
    const QList<QStringView> lines = splitLines(normalized);
    const qsizetype count = lines.size();
    QList<Block> blocks;
    QList<QStringView> pending;
    const auto flush = [&] {
        if (!pending.isEmpty()) blocks.append(Paragraph{joined(pending, u' ')});
        pending.clear();
    };

    qsizetype i = 0;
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
        if (beginsWith(t, u'>')) {
            flush();
            QList<QStringView> texts;
            for (; i < count; ++i) {
                const QStringView quoted = trimmedCharacters(lines[i]);
                if (!beginsWith(quoted, u'>')) break;
                texts.append(trimmedCharacters(Graphemes(quoted).from(1)));
            }
            blocks.append(Quote{joined(texts, u' ')});
            continue;
        }
        if (beginsWith(t, u'|') && i + 1 < count && isTableSeparator(lines[i + 1])) {
            flush();
            Table table{cells(t), {}};
            for (i += 2; i < count && beginsWith(trimmedCharacters(lines[i]), u'|'); ++i)
                table.rows.append(cells(lines[i]));
            blocks.append(table);
            continue;
        }
        if (auto marker = listMarker(line)) {
            flush();
            const int base = indent(line);
            Bullets list{{}, marker->first};
            for (; i < count; ++i) {
                const QStringView item = lines[i];
                if (isBlank(item)) break;
                const int depth = indent(item);
                const auto itemMarker = listMarker(item);
                if (itemMarker && depth <= base) {
                    list.items.append(ListItem{itemMarker->second, {}});
                } else if (depth <= base) {
                    break;
                } else if (itemMarker) {
                    list.items.last().children.append(Graphemes(item).from(base + 2).toString());
                } else {
                    list.items.last().text += u' ' + trimmedCharacters(item).toString();
                }
            }
            blocks.append(list);
            continue;
        }
        pending.append(t);
        ++i;
    }
    flush();
    return blocks;
}

}  // namespace MarkdownBlocks
