#pragma once

#include <QList>
#include <QString>

#include <optional>

// Inline markdown of one block (emphasis, strong text, code spans,
// strikethrough, links), parsed into styled runs. Block syntax is not
// interpreted and white space stays as written.
namespace InlineMarkdown {

enum Intent { Emphasized = 1, StronglyEmphasized = 2, Code = 4, Strikethrough = 8 };

struct Run {
    QString text;
    int intents = 0;  // bit set of Intent
    QString link;  // the link address, or empty
    friend bool operator==(const Run&, const Run&) = default;
};

QList<Run> parse(QStringView source);
// The text a reader sees, without the markup: the runs' texts joined.
QString plainText(QStringView source);

}  // namespace InlineMarkdown

// One-entry cache of an inline text view: the last source and its runs.
class InlineMarkdownCache {
public:
    const QList<InlineMarkdown::Run>& parsed(const QString& source);

private:
    std::optional<QString> source_;
    QList<InlineMarkdown::Run> value_;
};
