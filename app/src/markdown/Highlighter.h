#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringView>

// Keyword colouring of code: one forward scan with ten lexical rules and
// per-language keyword lists. No grammar, no state across calls.
namespace Highlighter {
Q_NAMESPACE

enum class Kind { Plain, Comment, String, Number, Keyword, Type, Function, Punctuation, Attribute };
Q_ENUM_NS(Kind)

struct Token {
    QStringView text;  // a slice of the caller's text, valid while that text lives
    Kind kind;
};

// Tokens that cover `text` completely, in order. `lang` is a fence's info word
// or a file extension, in any letter case.
QList<Token> tokenize(QStringView text, QStringView lang);
QSet<QString> keywords(QStringView lang);

} // namespace Highlighter
