#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringView>

// Keyword colouring of code: one forward scan with ten lexical rules and
// per-language keyword lists. No grammar; the only state a line passes to the
// next is an open block comment or string.
namespace Highlighter {
Q_NAMESPACE

enum class Kind { Plain, Comment, String, Number, Keyword, Type, Function, Punctuation, Attribute };
Q_ENUM_NS(Kind)

struct Token {
    QStringView text;  // a slice of the caller's text, valid while that text lives
    Kind kind;
};

// What a line of code leaves open for the next: nothing, a block comment, or a
// string opened by one of the three quotes.
enum class Carry { none, blockComment, doubleQuoted, singleQuoted, backQuoted };

// Tokens that cover `text` completely, in order. `lang` is a fence's info word
// or a file extension, in any letter case.
QList<Token> tokenize(QStringView text, QStringView lang);
// The tokens of one line, without its line end, of code whose lines before it
// left `carry` open; `carry` becomes what this line leaves open. Line by line
// from Carry::none they are the tokens of tokenize() over the whole code, cut
// at the line ends.
QList<Token> tokenizeLine(QStringView line, QStringView lang, Carry& carry);
QSet<QString> keywords(QStringView lang);

}  // namespace Highlighter
