/*
 * Settles the title a lane suggests. terminalTitleChanged takes titles from the program, a later
 * one replacing an earlier one, while probeTitleSoon looks for a prompt on a timer and gives up as
 * soon as a title exists. Both ways remove control characters and invisible marks and cut to the
 * same length before the title is stored and stateChanged is emitted. Title lengths count
 * graphemes, so an emoji sequence is one character and is not cut apart.
 */
#include <QFileInfo>
#include <QTimer>
#include <algorithm>

#include "foundation/Graphemes.h"
#include "panes/QVTerminalView.h"
#include "panes/TerminalPaneModel.h"

// The lane's suggested title: from the titles the program sets, and for an engine's program
// from the first prompt the user typed, found on the screen by its prompt marker.

namespace {

// A suggested title is at most as long as a first prompt's title.
constexpr qsizetype titleLength = 80;

const QStringList& genericNames() {
    static const QStringList names = {
        u"claude"_qs,     u"claude code"_qs, u"codex"_qs,      u"cursor"_qs, u"cursor-agent"_qs, u"cursor agent"_qs,
        u"opencode"_qs,   u"gemini"_qs,      u"gemini cli"_qs, u"droid"_qs,  u"copilot"_qs,      u"grok"_qs,
        u"grok build"_qs, u"zsh"_qs,         u"bash"_qs,       u"sh"_qs,     u"terminal"_qs,     u"-zsh"_qs,
        u"-bash"_qs,      u"login"_qs,       u"node"_qs};
    return names;
}

// Removes only spaces and tabs, and only at the ends; other white space stays.
QString trimBlanks(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t')) ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
    return text.sliced(start, end - start);
}

qsizetype characterCount(const QString& text) { return Graphemes(text).size(); }

// Marks that change how a text reads without being seen: direction embeddings, overrides and
// isolates, and zero-width marks. The joiners stay: they hold emoji sequences and scripts together.
bool invisibleMark(char32_t c) {
    return c == 0x200B || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x061C || c == 0xFEFF;
}

// A title shows on one line of a card header: without control characters or invisible marks, a
// title from a program or a screen could read in another order than it is, or hide its length.
QString printable(const QString& text) {
    QString kept;
    kept.reserve(text.size());
    // Goes by whole code points, so a character stored as two surrogates is judged once, as
    // itself.
    for (const char32_t c : text.toUcs4()) {
        // Tabs and line breaks are control characters too and go without a space in their place: a
        // tab between "a" and "b" leaves "ab".
        if (QChar::category(c) == QChar::Other_Control || invisibleMark(c)) continue;
        kept += QStringView(QChar::fromUcs4(c));
    }
    return kept;
}

QString firstCharacters(const QString& text, qsizetype count) {
    const Graphemes characters(text);
    return count >= characters.size() ? text : characters.slice(0, count).toString();
}

bool isLetterOrDigit(QChar c) { return c.isLetterOrNumber(); }

// Refuses texts under four characters, shell-style lines, the hints some programs show in an empty
// prompt, and texts without a letter or digit: "fix" and "----" fail, "help" passes.
bool promptLike(const QString& text) {
    if (characterCount(text) < 4 || text.startsWith(u"$ ")) return false;
    if (text.startsWith(u"Ask Codex to do anything") || text.startsWith(u"Try \"") ||
        text.startsWith(u"Add a follow-up"))
        return false;
    return std::any_of(text.begin(), text.end(), isLetterOrDigit);
}

// Cleans before it judges, so invisible marks cannot help a text reach the minimum length.
std::optional<QString> promptResult(const QString& text) {
    const QString candidate = printable(text);
    if (!promptLike(candidate)) return std::nullopt;
    return firstCharacters(candidate, titleLength);
}

}  // namespace

// The order of the steps matters: cleaning comes first, then a trim so that leading blanks do not
// use up the 80 characters, then the cut, then a second trim for a blank left at the cut. A
// refused title leaves the earlier suggestion in place.
void TerminalPaneModel::terminalTitleChanged(const QString& title) {
    if (isShell_) return;
    // A program's title may be any length and hold anything; the lane shows it on one line
    // of its card header and keeps it in the layout file.
    const QString trimmed = trimBlanks(firstCharacters(trimBlanks(printable(title)), titleLength));
    if (trimmed.isEmpty() || characterCount(trimmed) < 4) return;
    // A repeated title returns here too, so it causes no signal.
    if (trimmed == suggestedTitle_ || genericTitle(trimmed) || isOwnDirectory(trimmed)) return;
    suggestedTitle_ = trimmed;
    emit stateChanged();
}

// Tells whether a title merely names the folder the lane runs in, ignoring case. For the folder
// "demo", "~/work/demo/" is trimmed to "work/demo" and matches by its ending "/demo", while
// "my-demo" does not match.
bool TerminalPaneModel::isOwnDirectory(const QString& title) const {
    const QString folder = QFileInfo(cwd.value_or(workspace.path)).fileName().toLower();
    // A path that ends in a slash gives an empty name; without this return, the ending compared
    // below would be a bare slash.
    if (folder.isEmpty()) return false;
    QString lower = title.toLower();
    qsizetype start = 0;
    qsizetype end = lower.size();
    const auto trimmable = [](QChar c) { return c == u'~' || c == u'/' || c == u' '; };
    while (start < end && trimmable(lower[start])) ++start;
    while (end > start && trimmable(lower[end - 1])) --end;
    lower = lower.sliced(start, end - start);
    return lower == folder || lower.endsWith(u'/' + folder);
}

// A title is generic if it looks like a path or says no more than a program's name.
bool TerminalPaneModel::genericTitle(const QString& title) {
    const QString s = trimBlanks(title.toLower());
    if (s.startsWith(u'~') || s.startsWith(u'/')) return true;
    const auto kept = [](QChar c) { return c.isLetterOrNumber() || c == u' ' || c == u'-'; };
    // Strips decoration from both ends, so "✳ Claude Code" is compared as "claude code".
    qsizetype start = 0;
    qsizetype end = s.size();
    while (start < end && !kept(s[start])) ++start;
    while (end > start && !kept(s[end - 1])) --end;
    const QString s2 = trimBlanks(s.sliced(start, end - start));
    if (genericNames().contains(s2)) return true;
    for (const QString& name : genericNames()) {
        if (!s2.startsWith(name + u' ')) continue;
        const QString rest = s2.sliced(name.size() + 1);
        // A name followed by a symbol is still generic, as in "claude - ready"; a name followed by
        // a word is not, as in "codex fixes tests".
        if (!rest.isEmpty() && !rest[0].isLetterOrNumber()) return true;
    }
    return false;
}

// Counts from 0 to 5 let a timer start, so six probes run three seconds apart before it gives up.
// Separate calls share the one counter.
void TerminalPaneModel::probeTitleSoon() {
    if (suggestedTitle_ || titleProbes_ > 5 || !engine) return;
    ++titleProbes_;
    QTimer::singleShot(3000, this, [this] {
        // The program may have set a title while the timer ran; that one stays.
        if (suggestedTitle_) return;
        if (const auto prompt = firstPromptInBuffer()) {
            suggestedTitle_ = prompt;
            emit stateChanged();
        } else {
            probeTitleSoon();
        }
    });
}

std::optional<QString> TerminalPaneModel::firstPromptInBuffer() {
    if (!terminalView_) return std::nullopt;
    TerminalScreen& screen = terminalView_->screen();
    const auto textOf = [](const TerminalLine& line) {
        QString text = line.text(TerminalLine::Continuation::read);
        text.replace(QChar(0), QChar(u' '));
        return text;
    };
    QStringList lines;
    // Reads from the oldest row, where the first prompt is to be expected, and at most 400 rows.
    // The first missing row ends the loop, so without row 0 the list stays empty and the screen is
    // read instead.
    for (qint64 row = 0; row < 400; ++row) {
        const auto line = screen.absoluteLine(row);
        if (!line) break;
        lines << textOf(*line);
    }
    if (lines.isEmpty()) {
        for (int row = 0; row < screen.rows(); ++row)
            if (const auto line = screen.screenLine(row)) lines << textOf(*line);
    }
    return firstPrompt(lines);
}

// Looks for a line that starts with a prompt marker, and only if none yields a title for the text
// below a "Cursor Agent" header.
std::optional<QString> TerminalPaneModel::firstPrompt(const QStringList& lines) {
    static const QStringList markers = {u"❯ "_qs, u"› "_qs, u"> "_qs};
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString trimmed = trimBlanks(lines[i]);
        for (const QString& marker : markers) {
            if (!trimmed.startsWith(marker)) continue;
            QString candidate = trimBlanks(trimmed.sliced(marker.size()));
            // Joins the indented lines that follow: "> fix the login" and "  and add a test" give
            // "fix the login and add a test". Collecting stops past 119 characters, already more
            // than a title keeps.
            for (qsizetype next = i + 1; next < lines.size() && characterCount(candidate) <= 119; ++next) {
                const QString continuation = trimBlanks(lines[next]);
                if (!lines[next].startsWith(u"  ") || continuation.isEmpty()) break;
                candidate += u' ' + continuation;
            }
            if (const auto result = promptResult(candidate)) return result;
            // The marker matched but its text was no prompt, perhaps a hint; the search goes on
            // with the next line.
            break;
        }
    }

    qsizetype header = -1;
    for (qsizetype i = 0; i < lines.size() && header < 0; ++i)
        if (trimBlanks(lines[i]) == u"Cursor Agent") header = i;
    if (header < 0) return std::nullopt;
    const auto emptyAt = [&](qsizetype i) { return trimBlanks(lines[i]).isEmpty(); };
    qsizetype start;
    if (header + 1 >= lines.size()) return std::nullopt;
    // Finds where the header block ends. With the header on row 3, a blank row 4 or 5 ends it
    // there; if both hold text, the search starts at row 6. Blank rows are then skipped up to the
    // prompt.
    if (emptyAt(header + 1))
        start = header + 1;
    else if (header + 2 >= lines.size())
        return std::nullopt;
    else if (emptyAt(header + 2))
        start = header + 2;
    else
        start = header + 3;
    while (start < lines.size() && emptyAt(start)) ++start;
    // Takes the paragraph up to the next blank row. If nothing is left, the joined text is empty
    // and promptResult refuses it.
    QString joined;
    for (qsizetype i = start; i < lines.size() && !emptyAt(i) && characterCount(joined) <= 119; ++i)
        joined = joined.isEmpty() ? trimBlanks(lines[i]) : joined + u' ' + trimBlanks(lines[i]);
    return promptResult(joined);
}
