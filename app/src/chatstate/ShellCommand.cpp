#include "chatstate/ShellCommand.h"

#include "chatstate/TextLines.h"
#include "foundation/Graphemes.h"

namespace {

// Whether `text` starts with `prefix` ending on a character boundary (a combining mark
// after the prefix makes a different character).
bool startsWithCharacters(const QString& text, QStringView prefix) {
    return text.startsWith(prefix) && Graphemes::isBoundary(text, prefix.size());
}

// Removes one pair of matching outer quotes and undoes the escapes of that quoting style.
QString unquote(const QString& text) {
    const Graphemes characters(text);
    const qsizetype count = characters.size();
    if (count < 2) return text;
    const bool single = characters.is(0, u'\'');
    if (!single && !characters.is(0, u'"')) return text;
    if (characters.at(count - 1) != characters.at(0)) return text;
    QString inner = characters.slice(1, count - 1).toString();
    if (single) {
        inner.replace(QStringLiteral("'\\''"), QStringLiteral("'"));
        inner.replace(QStringLiteral("'\"'\"'"), QStringLiteral("'"));
    } else {
        inner.replace(QStringLiteral("\\\""), QStringLiteral("\""));
        inner.replace(QStringLiteral("\\$"), QStringLiteral("$"));
    }
    return inner;
}

// Whether the shell reads `text` as one word: its quotes close before the end only where more of
// the same word follows, with no blank, line break or operator outside them. A wrapper whose
// quoted command is followed by more (`bash -c 'echo hi'; rm -rf ~/x`) has more than one.
bool isOneWord(const QString& text) {
    const Graphemes characters(text);
    const qsizetype count = characters.size();
    QChar quote;
    for (qsizetype at = 0; at < count; ++at) {
        if (!quote.isNull()) {
            if (quote == u'"' && characters.is(at, u'\\'))
                ++at;
            else if (characters.is(at, quote))
                quote = QChar();
            continue;
        }
        if (characters.is(at, u'\'') || characters.is(at, u'"')) {
            quote = characters.at(at)[0];
        } else if (characters.is(at, u'\\')) {
            ++at;
        } else {
            const QChar first = characters.at(at)[0];
            if (first.isSpace() || QStringView(u";&|<>()").contains(first)) return false;
        }
    }
    return true;
}

}  // namespace

QString ShellCommand::clean(const QString& command) {
    static const char16_t* const shells[] = {u"/bin/zsh", u"/bin/bash", u"/bin/sh", u"/usr/bin/env bash",
                                             u"zsh",      u"bash",      u"sh"};
    static const char16_t* const flags[] = {u" -lc ", u" -c ", u" -lic ", u" -ic "};
    const QString trimmed = command.trimmed();
    for (const char16_t* shell : shells) {
        for (const char16_t* flag : flags) {
            const QString prefix = QString::fromUtf16(shell) + QString::fromUtf16(flag);
            if (!startsWithCharacters(trimmed, prefix)) continue;
            const QString rest = trimmedHorizontally(QStringView(trimmed).sliced(prefix.size()));
            // A quoted command followed by more is not the whole of what runs: the line stays whole.
            const bool quoted = rest.startsWith(u'\'') || rest.startsWith(u'"');
            return quoted && !isOneWord(rest) ? trimmed : unquote(rest);
        }
    }
    return trimmed;
}

QString ShellCommand::summary(const QString& command) {
    const QString cleaned = clean(command);
    QStringList pieces;
    for (QStringView piece : piecesBetweenLineFeeds(cleaned))
        if (!piece.isEmpty()) pieces.append(trimmedHorizontally(piece));
    const QString joined = pieces.join(QLatin1Char(' '));
    if (!joined.isEmpty()) return joined;
    const QString whole = command.trimmed();
    return whole.isEmpty() ? QStringLiteral("Command") : whole;
}

QStringList ShellCommand::steps(const QString& command) {
    const QString cleaned = clean(command);
    const Graphemes characters(cleaned);
    QStringList finished;
    QString current;
    QChar openQuote;
    auto endStep = [&](QString next) {
        finished.append(current);
        current = std::move(next);
    };
    const qsizetype count = characters.size();
    for (qsizetype at = 0; at < count; ++at) {
        const QStringView character = characters.at(at);
        if (!openQuote.isNull()) {
            current += character;
            if (openQuote == u'"' && characters.is(at, u'\\') && at + 1 < count) {
                current += characters.at(++at);
            } else if (characters.is(at, openQuote)) {
                openQuote = QChar();
            }
        } else if (characters.is(at, u'\'') || characters.is(at, u'"')) {
            current += character;
            openQuote = character[0];
        } else if (characters.is(at, u'\n')) {
            endStep({});
        } else if ((characters.is(at, u'&') && characters.is(at + 1, u'&')) ||
                   (characters.is(at, u'|') && characters.is(at + 1, u'|'))) {
            endStep(characters.slice(at, at + 2).toString() + QLatin1Char(' '));
            at += 1;
            while (characters.is(at + 1, u' ')) ++at;
        } else if (characters.is(at, u';')) {
            endStep({});
        } else {
            current += character;
        }
    }
    endStep({});
    QStringList steps;
    for (const QString& step : finished) {
        const QString trimmed = trimmedHorizontally(step);
        if (!trimmed.isEmpty()) steps.append(trimmed);
    }
    return steps;
}
