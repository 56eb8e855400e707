/*
 * Cuts code into coloured tokens in a single forward scan over graphemes, with no parsing beyond
 * the next character or two. The tokens follow each other without gaps, so joined they give the
 * text back. The language tag picks the keyword set and the comment signs. tokenize() takes a
 * whole text, while tokenizeLine() takes one line at a time and passes a Carry along, so that a
 * block comment or string left open on one line continues on the next. The word tables are built
 * once, on first use.
 */
#include "markdown/Highlighter.h"

#include "foundation/Graphemes.h"

#include <QHash>

namespace Highlighter {

namespace {

// Counted as keywords in every language, and the only ones for a tag without a table of its own.
const QSet<QString>& common() {
    static const QSet<QString> words{
        u"if"_qs,   u"else"_qs,    u"for"_qs,    u"while"_qs, u"return"_qs, u"break"_qs,  u"continue"_qs, u"switch"_qs,
        u"case"_qs, u"default"_qs, u"try"_qs,    u"catch"_qs, u"throw"_qs,  u"throws"_qs, u"new"_qs,      u"in"_qs,
        u"of"_qs,   u"import"_qs,  u"export"_qs, u"from"_qs,  u"as"_qs,     u"true"_qs,   u"false"_qs,    u"null"_qs,
        u"nil"_qs,  u"none"_qs,    u"self"_qs,   u"this"_qs,  u"super"_qs,  u"async"_qs,  u"await"_qs,    u"yield"_qs,
        u"do"_qs,   u"not"_qs,     u"and"_qs,    u"or"_qs,    u"is"_qs};
    return words;
}

// Keyed by what languageKey() returns, not by the tag itself: "tsx" and "js" both read the "ts"
// set.
const QHash<QString, QSet<QString>>& langs() {
    static const QHash<QString, QSet<QString>> table{
        {u"swift"_qs, {u"func"_qs,     u"let"_qs,       u"var"_qs,
                       u"struct"_qs,   u"class"_qs,     u"enum"_qs,
                       u"protocol"_qs, u"extension"_qs, u"guard"_qs,
                       u"defer"_qs,    u"where"_qs,     u"some"_qs,
                       u"any"_qs,      u"static"_qs,    u"private"_qs,
                       u"public"_qs,   u"internal"_qs,  u"fileprivate"_qs,
                       u"open"_qs,     u"final"_qs,     u"override"_qs,
                       u"init"_qs,     u"deinit"_qs,    u"mutating"_qs,
                       u"inout"_qs,    u"typealias"_qs, u"associatedtype"_qs,
                       u"actor"_qs,    u"weak"_qs,      u"unowned"_qs,
                       u"lazy"_qs,     u"get"_qs,       u"set"_qs}},
        {u"rust"_qs,
         {u"fn"_qs,   u"let"_qs,   u"mut"_qs,    u"struct"_qs, u"enum"_qs,   u"impl"_qs,   u"trait"_qs, u"pub"_qs,
          u"use"_qs,  u"mod"_qs,   u"crate"_qs,  u"match"_qs,  u"loop"_qs,   u"ref"_qs,    u"move"_qs,  u"where"_qs,
          u"type"_qs, u"const"_qs, u"static"_qs, u"unsafe"_qs, u"dyn"_qs,    u"Self"_qs,   u"Some"_qs,  u"None"_qs,
          u"Ok"_qs,   u"Err"_qs,   u"Box"_qs,    u"Vec"_qs,    u"String"_qs, u"Option"_qs, u"Result"_qs}},
        {u"ts"_qs,
         {u"function"_qs,  u"const"_qs,      u"let"_qs,     u"var"_qs,        u"class"_qs,     u"interface"_qs,
          u"type"_qs,      u"enum"_qs,       u"extends"_qs, u"implements"_qs, u"public"_qs,    u"private"_qs,
          u"protected"_qs, u"readonly"_qs,   u"static"_qs,  u"declare"_qs,    u"namespace"_qs, u"keyof"_qs,
          u"typeof"_qs,    u"instanceof"_qs, u"void"_qs,    u"undefined"_qs,  u"never"_qs,     u"unknown"_qs,
          u"any"_qs,       u"string"_qs,     u"number"_qs,  u"boolean"_qs}},
        {u"py"_qs,
         {u"def"_qs, u"class"_qs, u"lambda"_qs, u"pass"_qs, u"with"_qs, u"elif"_qs, u"except"_qs, u"finally"_qs,
          u"raise"_qs, u"global"_qs, u"nonlocal"_qs, u"assert"_qs, u"del"_qs, u"print"_qs, u"None"_qs, u"True"_qs,
          u"False"_qs}},
        {u"go"_qs,
         {u"func"_qs, u"package"_qs, u"var"_qs, u"const"_qs, u"type"_qs, u"struct"_qs, u"interface"_qs, u"map"_qs,
          u"chan"_qs, u"go"_qs, u"select"_qs, u"defer"_qs, u"range"_qs, u"fallthrough"_qs, u"goto"_qs, u"nil"_qs}},
        {u"sh"_qs, {u"echo"_qs, u"cd"_qs,   u"ls"_qs,       u"export"_qs, u"fi"_qs,    u"then"_qs, u"elif"_qs,
                    u"done"_qs, u"esac"_qs, u"function"_qs, u"local"_qs,  u"set"_qs,   u"exit"_qs, u"source"_qs,
                    u"sudo"_qs, u"git"_qs,  u"npm"_qs,      u"bun"_qs,    u"cargo"_qs, u"swift"_qs}},
        {u"sql"_qs, {u"select"_qs, u"from"_qs,   u"where"_qs,    u"insert"_qs,  u"into"_qs, u"values"_qs,
                     u"update"_qs, u"delete"_qs, u"create"_qs,   u"table"_qs,   u"join"_qs, u"left"_qs,
                     u"right"_qs,  u"inner"_qs,  u"on"_qs,       u"group"_qs,   u"by"_qs,   u"order"_qs,
                     u"limit"_qs,  u"having"_qs, u"distinct"_qs, u"primary"_qs, u"key"_qs,  u"index"_qs}},
    };
    return table;
}

// Expects the tag in lower case. An unknown tag gives an empty key, which keywords() takes as a
// sign to use the common words alone.
QString languageKey(const QString& lowerTag) {
    static const QHash<QString, QString> aliases{
        {u"swift"_qs, u"swift"_qs},   {u"rs"_qs, u"rust"_qs}, {u"rust"_qs, u"rust"_qs}, {u"ts"_qs, u"ts"_qs},
        {u"tsx"_qs, u"ts"_qs},        {u"js"_qs, u"ts"_qs},   {u"jsx"_qs, u"ts"_qs},    {u"javascript"_qs, u"ts"_qs},
        {u"typescript"_qs, u"ts"_qs}, {u"mjs"_qs, u"ts"_qs},  {u"cjs"_qs, u"ts"_qs},    {u"py"_qs, u"py"_qs},
        {u"python"_qs, u"py"_qs},     {u"go"_qs, u"go"_qs},   {u"golang"_qs, u"go"_qs}, {u"sh"_qs, u"sh"_qs},
        {u"bash"_qs, u"sh"_qs},       {u"zsh"_qs, u"sh"_qs},  {u"shell"_qs, u"sh"_qs},  {u"console"_qs, u"sh"_qs},
        {u"sql"_qs, u"sql"_qs},
    };
    return aliases.value(lowerTag);
}

// Goes by the tag and not by its key, since "toml", "yaml" or "ruby" have hash comments but no
// keyword table.
bool hasHashComments(const QString& lowerTag) {
    static const QSet<QString> tags{u"py"_qs,    u"python"_qs,  u"sh"_qs,       u"bash"_qs, u"zsh"_qs,
                                    u"shell"_qs, u"console"_qs, u"toml"_qs,     u"yaml"_qs, u"yml"_qs,
                                    u"rb"_qs,    u"ruby"_qs,    u"makefile"_qs, QString()};
    return tags.contains(lowerTag);
}

}  // namespace

QSet<QString> keywords(QStringView lang) {
    const QString key = languageKey(lang.toString().toLower());
    if (key.isEmpty()) return common();
    // Builds a new set on each call, so scan() asks once and keeps it for all its words.
    return common() | langs().value(key);
}

namespace {

// Meant for the string carries only: anything else would come out as a back quote, so the caller
// rules out `none` and `blockComment` first.
QChar quoteOf(Carry carry) { return carry == Carry::doubleQuoted ? u'"' : carry == Carry::singleQuoted ? u'\'' : u'`'; }

// The inverse of quoteOf().
Carry stringCarry(QChar quote) {
    return quote == u'"' ? Carry::doubleQuoted : quote == u'\'' ? Carry::singleQuoted : Carry::backQuoted;
}

// One forward scan of `text` that begins inside what `carry` holds open; `carry`
// becomes what the last token leaves open.
QList<Token> scan(QStringView text, QStringView lang, Carry& carry) {
    QList<Token> tokens;
    // Leaves `carry` as it was, so a blank line inside a block comment or string does not close
    // it.
    if (text.isEmpty()) return tokens;
    const QSet<QString> words = keywords(lang);
    const QString lowerTag = lang.toString().toLower();
    const bool hashComments = hasHashComments(lowerTag);
    const bool sql = lowerTag == u"sql";

    // Every index below counts graphemes and not UTF-16 units, so a token never splits a combined
    // character. Several tests look at the position after the last one, where is() has to answer
    // false.
    const Graphemes chars(text);
    const qsizetype count = chars.size();
    // A carriage return and line feed are one character; it still ends a line.
    const auto isLineFeed = [&](qsizetype k) { return chars.is(k, u'\n') || chars.at(k) == u"\r\n"; };
    // Stops before the line end, which then falls into the whitespace token that follows the
    // comment.
    const auto toLineEnd = [&](qsizetype k) {
        while (k < count && !isLineFeed(k)) ++k;
        return k;
    };
    const auto whileTrue = [&](qsizetype k, auto test) {
        while (k < count && test(chars.at(k), k)) ++k;
        return k;
    };
    // The end of a block comment whose "*/" may start at `k`; open when it runs out.
    const auto commentEnd = [&](qsizetype k, Carry& open) {
        while (k < count && !(chars.is(k, u'*') && chars.is(k + 1, u'/'))) ++k;
        open = k < count ? Carry::none : Carry::blockComment;
        return std::min(k + 2, count);
    };
    // The end of a string closed by `quote` at `k` or later; open when it runs out.
    const auto stringEnd = [&](qsizetype k, QChar quote, Carry& open) {
        while (k < count && !chars.is(k, quote)) k += chars.is(k, u'\\') ? 2 : 1;
        open = k < count ? Carry::none : stringCarry(quote);
        return std::min(k + 1, count);
    };
    using namespace CharacterClass;

    qsizetype i = 0;
    // Finishes what the previous line left open before looking for new tokens. If it does not
    // close here either, this one token covers the text, the loop below does not run and `carry`
    // stays set.
    if (carry == Carry::blockComment) {
        i = commentEnd(0, carry);
        tokens.append(Token{chars.slice(0, i), Kind::Comment});
    } else if (carry != Carry::none) {
        i = stringEnd(0, quoteOf(carry), carry);
        tokens.append(Token{chars.slice(0, i), Kind::String});
    }
    while (i < count) {
        const QStringView c = chars.at(i);
        // What no branch below claims becomes a punctuation token of one character. An end of at
        // least i + 1 also guarantees that the loop moves on.
        qsizetype end = i + 1;
        Kind kind = Kind::Punctuation;
        // A token left open has run to the end of the text and is therefore the last, so `carry`
        // leaves the loop with that token's state.
        carry = Carry::none;
        // Languages with hash comments do not take "//" as a comment: in Python, 7 // 2 has to
        // stay an operator between two numbers.
        if (chars.is(i, u'/') && chars.is(i + 1, u'/') && !hashComments) {
            end = toLineEnd(i);
            kind = Kind::Comment;
        } else if (chars.is(i, u'/') && chars.is(i + 1, u'*')) {
            end = commentEnd(i + 1, carry);
            // Two dashes open a comment in SQL only; elsewhere they can be a decrement or the
            // start of a command's option.
            kind = Kind::Comment;
        } else if ((chars.is(i, u'#') && hashComments) || (chars.is(i, u'-') && chars.is(i + 1, u'-') && sql)) {
            end = toLineEnd(i);
            kind = Kind::Comment;
        } else if (chars.is(i, u'"') || chars.is(i, u'\'') || chars.is(i, u'`')) {
            // Starts after the opening quote and looks for the same one, so an apostrophe inside
            // double quotes does not end the string.
            end = stringEnd(i + 1, c[0], carry);
            kind = Kind::String;
        } else if (chars.is(i, u'@')) {
            // Dots belong to the name, so "@app.route(" gives "@app.route" and then a bracket.
            end = whileTrue(i + 1, [&](QStringView x, qsizetype k) {
                return isAlphabetic(x) || isNumeric(x) || chars.is(k, u'_') || chars.is(k, u'.');
            });
            kind = Kind::Attribute;
        } else if (isNumeric(c)) {
            // Loose on purpose of colouring alone: 0xFF, 1_000 and 1.5 each come out whole, while
            // in 10px the number ends before the "p".
            end = whileTrue(i + 1, [&](QStringView x, qsizetype k) {
                return isHexDigit(x) || chars.is(k, u'.') || chars.is(k, u'x') || chars.is(k, u'_');
            });
            kind = Kind::Number;
        } else if (isAlphabetic(c) || chars.is(i, u'_')) {
            end = whileTrue(i + 1, [&](QStringView x, qsizetype k) {
                return isAlphabetic(x) || isNumeric(x) || chars.is(k, u'_');
            });
            const QStringView word = chars.slice(i, end);
            bool lowerAfterFirst = false;
            // Tells a type's name from a constant's: "Parser" has a lowercase letter after its
            // first, "MAX_SIZE" has none.
            for (qsizetype k = i + 1; k < end && !lowerAfterFirst; ++k) lowerAfterFirst = isLowercase(chars.at(k));
            // The order decides: "if(" is a keyword and not a function, "Parser(" is a type, and
            // "MAX(" falls through to function. A single capital such as "T" is too short for a
            // type and stays plain unless a bracket follows.
            if (words.contains(word.toString()))
                kind = Kind::Keyword;
            else if (end - i >= 2 && isUppercase(c) && lowerAfterFirst)
                kind = Kind::Type;
            else if (chars.is(end, u'('))
                kind = Kind::Function;
            else
                kind = Kind::Plain;
        } else if (isWhiteSpace(c)) {
            // A run of blanks and line ends becomes one plain token, which keeps the text
            // complete.
            end = whileTrue(i + 1, [](QStringView x, qsizetype) { return isWhiteSpace(x); });
            kind = Kind::Plain;
        }
        tokens.append(Token{chars.slice(i, end), kind});
        i = end;
    }
    return tokens;
}

}  // namespace

// Starts with nothing open and drops the final carry, so it suits text that begins at the top of
// the code.
QList<Token> tokenize(QStringView text, QStringView lang) {
    Carry carry = Carry::none;
    return scan(text, lang, carry);
}

QList<Token> tokenizeLine(QStringView line, QStringView lang, Carry& carry) { return scan(line, lang, carry); }

}  // namespace Highlighter
