/*
 * Reads rendered terminal lines one by one and groups them into reader blocks. commitLine drops
 * screen furniture first, then lets the rules of the engine choose a kind, and stores the line
 * with a flag that says whether it opens a block. Later lines depend on earlier ones through
 * kind_, boundary_ and blank_, so lines must come in screen order. snapshot then joins the stored
 * lines into blocks and removes empty and repeated ones.
 */
#include "panes/TerminalTranscriptParser.h"

#include <QRegularExpression>
#include <QSet>

#include "foundation/Graphemes.h"

namespace {

using Kind = TerminalTranscriptBlock::Kind;

// Space separators and the tab; line breaks are not among them.
bool isSpaceCharacter(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }
bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Both loops stop where start and end meet, so text made up only of dropped characters gives an
// empty string.
QString trimmedBy(const QString& text, bool (*drop)(QChar)) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && drop(text[start])) ++start;
    while (end > start && drop(text[end - 1])) --end;
    return text.sliced(start, end - start);
}

QString trimSpaces(const QString& text) { return trimmedBy(text, isSpaceCharacter); }
QString trimWhiteSpace(const QString& text) {
    return trimmedBy(text, [](QChar c) { return c.isSpace(); });
}

// The text without its first n user-perceived characters.
QString dropCharacters(const QString& text, qsizetype n) {
    const Graphemes characters(text);
    return n >= characters.size() ? QString() : characters.from(n).toString();
}

QString firstCharacter(const QString& text) {
    const Graphemes characters(text);
    return characters.size() == 0 ? QString() : characters.at(0).toString();
}

bool startsWithAny(const QString& text, std::initializer_list<const char16_t*> prefixes) {
    for (const char16_t* prefix : prefixes)
        if (text.startsWith(QStringView(prefix))) return true;
    return false;
}

// Compares the whole first character, so a listed one with a combining mark behind it does not
// match; startsWithAny compares only the leading code units.
bool firstCharacterIn(const QString& text, std::initializer_list<const char16_t*> characters) {
    const QString first = firstCharacter(text);
    for (const char16_t* c : characters)
        if (first == QStringView(c)) return true;
    return false;
}

// Filled one QChar at a time, so a glyph added here must fit in a single UTF-16 unit.
const QSet<QString>& noiseGlyphs() {
    static const QSet<QString> glyphs = [] {
        QSet<QString> set;
        for (QChar c : QStringView(u"─│╭╮╰╯▎▌█▖▗▘▝░▒▓▀▄▐▕▏⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏⏵▶")) set.insert(QString(c));
        return set;
    }();
    return glyphs;
}

// Matched against the lowercased line, so an entry with a capital letter would never match.
const QStringList& noiseFragments() {
    static const QStringList fragments = {u"bypass permissions"_qs,
                                          u"shift+tab"_qs,
                                          u"transcript saving is off"_qs,
                                          u"? for shortcuts"_qs,
                                          u"esc to interrupt"_qs,
                                          u"· /effort"_qs,
                                          u"auto-accept edits"_qs,
                                          u"plan mode on"_qs,
                                          u"accept edits on"_qs,
                                          u"for shortcuts"_qs,
                                          u"esc to cancel"_qs,
                                          u"claude code v"_qs,
                                          u"with high effort"_qs,
                                          u"with medium effort"_qs,
                                          u"with low effort"_qs,
                                          u"with max effort"_qs,
                                          u"· done "_qs,
                                          u"claude max"_qs};
    return fragments;
}

const QRegularExpression& codexFooter() {
    static const QRegularExpression pattern(QStringLiteral("^\\S+ (low|medium|high|xhigh) · "));
    return pattern;
}
// Takes a run of durations at the end: "ls 1m 2s" matches from the space after "ls" and captures
// "1m 2s".
const QRegularExpression& duration() {
    static const QRegularExpression pattern(QStringLiteral("\\s+((?:\\d+(?:\\.\\d+)?(?:ms|h|m|s)\\s*)+)$"));
    return pattern;
}
// The parenthesis must follow the name directly: "Bash(ls)" is a tool call, "Sure (yes)" is prose.
const QRegularExpression& claudeTool() {
    static const QRegularExpression pattern(QStringLiteral("^[A-Z][A-Za-z0-9_]*\\("));
    return pattern;
}

// The raw line without a two-space indent, without trailing white space.
QString bodyOf(const QString& raw) {
    QString body = raw.startsWith(u"  ") ? dropCharacters(raw, 2) : raw;
    qsizetype end = body.size();
    while (end > 0 && body[end - 1].isSpace()) --end;
    body.truncate(end);
    return body;
}

// The white-space-separated words joined by single spaces.
QString joinedWords(const QString& text) {
    QString joined;
    bool gap = false;
    for (QChar c : text) {
        if (c.isSpace()) {
            // The space is only noted here and written before the next word, so none ends up at
            // either end.
            gap = !joined.isEmpty();
            continue;
        }
        if (gap) joined.append(u' ');
        gap = false;
        joined.append(c);
    }
    return joined;
}

bool isNoiseGlyph(QStringView character) { return noiseGlyphs().contains(character.toString()); }

}  // namespace

// A missing engine is tested first, which keeps the later branches from reading an empty optional.
TerminalTranscriptParser::TerminalTranscriptParser(std::optional<Engine> engine, int limit) : limit_(limit) {
    if (!engine || engine->kind == Engine::claudeCode)
        rules_ = Rules::claude;
    else if (engine->kind == Engine::codex)
        rules_ = Rules::codex;
    else if (engine->kind == Engine::cursorAgent)
        rules_ = Rules::cursor;
    else
        rules_ = Rules::generic;
}

// Rules and limit stay; ids start at 0 again, so they are unique only within one run of the
// parser.
void TerminalTranscriptParser::clearLines() {
    current.clear();
    lines_.clear();
    kind_ = Kind::other;
    nextID_ = 0;
    tipParagraph_ = cursorHeader_ = cursorExpectsPrompt_ = cursorFooter_ = boundary_ = blank_ = false;
}

bool TerminalTranscriptParser::isNoise(const QString& line) {
    // Blank lines are not noise: commitLine keeps them as paragraph breaks, while noise sets a
    // boundary.
    if (line.isEmpty()) return false;
    QString prompt = line;
    prompt.remove(QChar(0x00A0));
    prompt = trimSpaces(prompt);
    // Only a bare prompt sign counts; with text behind it the line is something the user typed.
    if (prompt == u"❯" || prompt == u"›" || prompt == u">") return true;

    const Graphemes characters(line);
    bool allNoise = true;
    for (qsizetype i = 0; i < characters.size() && allNoise; ++i) {
        const QStringView c = characters.at(i);
        if (!CharacterClass::isWhiteSpace(c) && !isNoiseGlyph(c)) allNoise = false;
    }
    if (allNoise) return true;

    const QString lower = line.toLower();
    for (const QString& fragment : noiseFragments())
        if (lower.contains(fragment)) return true;
    if (firstCharacterIn(line, {u"▐", u"▛", u"▜", u"▝", u"▘", u"▗", u"▖"})) return true;

    QString dense;
    for (QChar c : line)
        if (!c.isSpace()) dense.append(c);
    const Graphemes denseCharacters(dense);
    // Half or more glyphs make a line decoration, but only from four characters up. "──ab" has 2
    // of 4 and goes; "── Title ──" has 4 of 9 and stays.
    if (denseCharacters.size() >= 4) {
        qsizetype glyphs = 0;
        for (qsizetype i = 0; i < denseCharacters.size(); ++i) glyphs += isNoiseGlyph(denseCharacters.at(i));
        if (double(glyphs) / double(denseCharacters.size()) >= 0.5) return true;
    }

    // A model name alone is not enough, since an answer may begin with one; the line must also
    // hold the spaced middle dot of a status line.
    const QStringList words = lower.split(u' ', Qt::SkipEmptyParts);
    if (!words.isEmpty() &&
        startsWithAny(words.first(), {u"fable", u"opus", u"sonnet", u"haiku", u"gpt-5", u"gpt-6"}) &&
        lower.contains(u" · "))
        return true;
    return startsWithAny(lower, {u"⚠", u"⏵⏵", u"▶▶"});
}

void TerminalTranscriptParser::commitLine() {
    const QString& raw = current;
    const QString trimmed = trimSpaces(raw);
    // The chrome checks come before the noise and blank tests because they carry state: a blank
    // line ends a tip paragraph, and a footer swallows whatever follows.
    if (rules_ == Rules::codex && codexChrome(trimmed)) return;
    if (rules_ == Rules::cursor && cursorChrome(trimmed)) return;
    if (isNoise(trimmed)) {
        boundary_ = true;
        return;
    }
    if (trimmed.isEmpty()) {
        // Keeps one blank line of a run, and none at the top or right after a boundary. It
        // bypasses commit, so boundary_ stays as it is and the list may pass the limit until the
        // next commit trims it.
        if (!blank_ && !boundary_ && !lines_.isEmpty()) lines_.append(Line{nextID_++, kind_, QString(), false, {}});
        blank_ = true;
        return;
    }
    switch (rules_) {
        case Rules::claude:
            if (trimmed.startsWith(u"⏺ ") || trimmed.startsWith(u"● ")) {
                const QString text = dropCharacters(trimmed, 2);
                kind_ = claudeTool().match(text).hasMatch() ? Kind::tool : Kind::assistant;
                commit(kind_, text, true);
                return;
            }
            break;
        case Rules::codex:
            // Tests the raw line, not the trimmed one: an indented bullet belongs to the text of
            // the open block.
            if (raw.startsWith(u"• ")) {
                const QString text = dropCharacters(raw, 2);
                const QString lower = text.toLower();
                if (startsWithAny(text, {u"Ran ", u"Running ", u"exec ", u"Edited ", u"Editing ", u"Read ",
                                         u"Searched ", u"Wrote ", u"Applied "}))
                    kind_ = Kind::tool;
                else if ((lower.contains(u"you have ") && lower.contains(u"usage limit")) ||
                         lower.contains(u"session renamed to") || lower.contains(u"to resume this session"))
                    kind_ = Kind::other;
                else
                    kind_ = Kind::assistant;
                commit(kind_, text, true);
                return;
            }
            break;
        case Rules::cursor: cursorLine(raw, trimmed); return;
        case Rules::generic: break;
    }
    genericLine(raw, trimmed);
}

bool TerminalTranscriptParser::codexChrome(const QString& trimmed) {
    // The blank line that ends the tip is dropped as well. The boundary set at its start remains,
    // so the next unmarked line opens a new block.
    if (tipParagraph_) {
        if (trimmed.isEmpty()) tipParagraph_ = false;
        return true;
    }
    if (trimmed.startsWith(u"Tip:")) {
        tipParagraph_ = boundary_ = true;
        return true;
    }
    if (firstCharacterIn(trimmed, {u"╭", u"│", u"╰", u"╮", u"╯"}) || codexFooter().match(trimmed).hasMatch() ||
        trimmed == u"› Ask Codex to do anything") {
        boundary_ = true;
        return true;
    }
    return false;
}

bool TerminalTranscriptParser::cursorChrome(const QString& trimmed) {
    if (trimmed == u"Cursor Agent") {
        cursorHeader_ = cursorExpectsPrompt_ = boundary_ = true;
        cursorFooter_ = false;
        return true;
    }
    // Blank and version lines leave the header open; the first other line closes it and is itself
    // dropped. The line stored after that is taken as the prompt.
    if (cursorHeader_) {
        if (!trimmed.isEmpty() && !trimmed.startsWith(u"v20")) cursorHeader_ = false;
        return true;
    }
    if (trimmed.startsWith(u"→ Add a follow-up") ||
        (trimmed.startsWith(u"Composer ") && trimmed.contains(u" · ") && trimmed.contains(u'%'))) {
        cursorFooter_ = boundary_ = true;
        return true;
    }
    // After a footer everything is dropped until the next "Cursor Agent" line. Path lines are
    // dropped without a boundary, so the block around them goes on.
    return cursorFooter_ || startsWithAny(trimmed, {u"~/", u"/", u"qv/"});
}

void TerminalTranscriptParser::cursorLine(const QString& raw, const QString& trimmed) {
    const QString body = bodyOf(raw);
    if (trimmed.startsWith(u"$ ")) {
        const QString rest = dropCharacters(trimmed, 2);
        const QRegularExpressionMatch found = duration().match(rest);
        kind_ = Kind::tool;
        cursorExpectsPrompt_ = false;
        if (found.hasMatch())
            commit(Kind::tool, rest.first(found.capturedStart()), true, trimSpaces(found.captured(1)));
        else
            commit(Kind::tool, rest, true);
        return;
    }
    if (cursorExpectsPrompt_) {
        kind_ = Kind::user;
        cursorExpectsPrompt_ = false;
        commit(Kind::user, body, true);
        return;
    }
    // Blank lines never get here, but blank_ remembers them: prompts and tool output end at the
    // first one, and later text falls through to the assistant.
    if (kind_ == Kind::user && !boundary_ && !blank_) {
        commit(Kind::user, body, false);
        return;
    }
    if (kind_ == Kind::tool && !boundary_ && !blank_) {
        commit(Kind::tool, body.startsWith(u"  ") ? dropCharacters(body, 2) : body, false);
        return;
    }
    const QString text = body.startsWith(u"• ") ? u"- "_qs + dropCharacters(body, 2) : body;
    // Unlike prompts and tool output, an answer continues across blank lines; only another kind or
    // a boundary before it opens a new block.
    const bool starts = kind_ != Kind::assistant || boundary_;
    kind_ = Kind::assistant;
    commit(Kind::assistant, text, starts);
}

void TerminalTranscriptParser::genericLine(const QString& raw, const QString& trimmed) {
    // "> " counts only at the very start of the raw line, so an indented quotation is not taken
    // for a prompt.
    if (raw.startsWith(u"> ") || trimmed.startsWith(u"› ") || trimmed.startsWith(u"❯ ")) {
        kind_ = Kind::user;
        commit(Kind::user, dropCharacters(raw.startsWith(u"> ") ? raw : trimmed, 2), true);
        return;
    }
    // Result marks count only under an open tool block; elsewhere the line is handled as ordinary
    // text, mark included.
    if (kind_ == Kind::tool && (trimmed.startsWith(u"⎿") || trimmed.startsWith(u"└"))) {
        commit(Kind::tool, trimSpaces(dropCharacters(trimmed, 1)), false);
        return;
    }
    if (trimmed == u"codex") {
        kind_ = Kind::assistant;
        // The marker line carries no text of its own: it opens an empty block that the following
        // lines fill, and snapshot drops it if none do.
        commit(Kind::assistant, QString(), true);
        return;
    }
    if (trimmed.startsWith(u"⚡") || trimmed == u"exec" || trimmed.startsWith(u"exec ")) {
        kind_ = Kind::tool;
        commit(Kind::tool, trimmed.startsWith(u"⚡") ? trimSpaces(dropCharacters(trimmed, 1)) : trimmed, true);
        return;
    }
    // After noise the old kind no longer holds, so an unmarked line starts a block of kind other
    // instead of joining the one before.
    if (boundary_) {
        kind_ = Kind::other;
        commit(Kind::other, bodyOf(raw), true);
        return;
    }
    commit(kind_, bodyOf(raw), false);
}

void TerminalTranscriptParser::commit(Kind kind, const QString& text, bool startsBlock, std::optional<QString> detail) {
    // Measured before the append: a list already at the limit passes it with this line. The
    // removal may take two lines, when a blank line was stored in between.
    const bool full = lines_.size() >= limit_;
    lines_.append(Line{nextID_++, kind, text, startsBlock, std::move(detail)});
    boundary_ = blank_ = false;
    if (full) lines_.remove(0, lines_.size() - limit_);
}

QList<TerminalTranscriptBlock> TerminalTranscriptParser::blocksOf(const std::optional<Engine>& engine,
                                                                  const QStringList& lines) {
    TerminalTranscriptParser parser(engine);
    parser.clearLines();
    for (const QString& line : lines) {
        parser.current = line;
        parser.commitLine();
    }
    // The last line is already committed; left in place, snapshot would commit it a second time.
    parser.current.clear();
    return parser.snapshot();
}

QList<TerminalTranscriptBlock> TerminalTranscriptParser::snapshot() const {
    TerminalTranscriptParser copy = *this;
    if (!copy.current.isEmpty()) copy.commitLine();

    QList<Block> grouped;
    // A tool line that opens no block can come first only when the limit has removed the line that
    // did. Such leftovers are shown as other until the next block starts, so output is not taken
    // for a tool's title.
    bool orphan = !copy.lines_.isEmpty() && copy.lines_.first().kind == Kind::tool && !copy.lines_.first().startsBlock;
    for (const Line& line : std::as_const(copy.lines_)) {
        if (line.startsBlock) {
            orphan = false;
            grouped.append(Block{line.id, line.kind, line.text, line.detail});
            continue;
        }
        const Kind kind = orphan && line.kind == Kind::tool ? Kind::other : line.kind;
        // Stored blank lines pass through here with empty text and so become empty lines inside
        // the block.
        if (!grouped.isEmpty() && grouped.last().kind == kind) {
            Block& open = grouped.last();
            if (open.text.isEmpty())
                open.text = line.text;
            else
                open.text += u'\n' + line.text;
        } else {
            grouped.append(Block{line.id, kind, line.text, line.detail});
        }
    }

    QList<Block> result;
    std::optional<QString> lastUser;
    for (Block block : std::as_const(grouped)) {
        // Strips only line breaks, so the indentation of the first line survives.
        block.text = trimmedBy(block.text, isLineBreak);
        if (trimWhiteSpace(block.text).isEmpty()) continue;
        if (block.kind == Kind::user) {
            block.text = joinedWords(block.text);
            // Compares with the last prompt kept, whatever stands in between: a prompt drawn again
            // below its answer appears once.
            if (lastUser == block.text) continue;
            lastUser = block.text;
        }
        // Compares with the last block kept, so two equal blocks with only a dropped one between
        // them also become one.
        if (!result.isEmpty()) {
            const Block& last = result.last();
            if (last.kind == block.kind && last.text == block.text && last.detail == block.detail) continue;
        }
        result.append(block);
    }
    return result;
}
