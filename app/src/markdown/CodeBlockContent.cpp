#include "markdown/CodeBlockContent.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace {

// What the line before `block` left open; a line not coloured yet holds -1, and
// the first line starts inside what the code starts inside.
Highlighter::Carry carryBefore(const QTextBlock& block, Highlighter::Carry start) {
    const QTextBlock previous = block.previous();
    if (!previous.isValid()) return start;
    return previous.userState() >= 0 ? Highlighter::Carry(previous.userState()) : Highlighter::Carry::none;
}

}  // namespace

void CodeBlockContent::setCode(const QString& code) {
    if (code == code_) return;
    code_ = code;
    emit codeChanged();
    if (!writeGrowth()) rewrite();
}

void CodeBlockContent::setLanguage(const QString& language) {
    if (language == language_) return;
    language_ = language;
    emit languageChanged();
    rewrite();
}

void CodeBlockContent::setCarry(int carry) {
    if (carry == int(carry_)) return;
    carry_ = Highlighter::Carry(carry);
    emit carryChanged();
    rewrite();
}

void CodeBlockContent::setFont(const QFont& font) {
    if (font == font_) return;
    font_ = font;
    emit fontChanged();
    rewrite();
}

void CodeBlockContent::setKindColors(const QList<QColor>& colors) {
    if (colors == kindColors_) return;
    kindColors_ = colors;
    emit kindColorsChanged();
    rewrite();
}

QList<StyledTextWriter::Run> CodeBlockContent::runs() {
    written_ = code_;
    changedLine_ = 0;
    return {Run{code_, plainFormat()}};
}

void CodeBlockContent::written(QTextDocument* document) {
    colourFrom(document, changedLine_);
    const qreal width = document->idealWidth();
    if (qFuzzyCompare(width, naturalWidth_)) return;
    naturalWidth_ = width;
    emit naturalWidthChanged();
}

QTextCharFormat CodeBlockContent::colourOf(Highlighter::Kind kind) const {
    QTextCharFormat format;
    if (qsizetype(kind) < kindColors_.size()) format.setForeground(kindColors_[qsizetype(kind)]);
    return format;
}

QTextCharFormat CodeBlockContent::plainFormat() const {
    QTextCharFormat format = colourOf(Highlighter::Kind::Plain);
    format.setFont(font_);
    return format;
}

// Token colours are the lines' own formats, set over the plain text as a
// syntax highlighter does: text appended to the last line leaves every line
// before it, and its colours, alone.
void CodeBlockContent::colourFrom(QTextDocument* document, int firstLine) {
    QTextBlock block = document->findBlockByNumber(firstLine);
    if (!block.isValid()) return;
    const int from = block.position();
    Highlighter::Carry carry = carryBefore(block, carry_);
    for (; block.isValid(); block = block.next()) {
        const QString line = block.text();
        QList<QTextLayout::FormatRange> formats;
        for (const Highlighter::Token& token : Highlighter::tokenizeLine(line, language_, carry)) {
            if (token.kind == Highlighter::Kind::Plain) continue;
            QTextLayout::FormatRange range;
            range.start = int(token.text.constData() - line.constData());
            range.length = int(token.text.size());
            range.format = colourOf(token.kind);
            formats.append(range);
        }
        block.layout()->setFormats(formats);
        block.setUserState(int(carry));
    }
    document->markContentsDirty(from, document->characterCount() - from);
}

// When the code only grew, what it added goes at the document's end, and the
// lines from the last one written on are coloured again.
bool CodeBlockContent::writeGrowth() {
    if (!writable() || written_.isEmpty() || !code_.startsWith(written_)) return false;
    QStringView growth = QStringView(code_).sliced(written_.size());
    // A carriage return already ended its line in the document: the line feed
    // that follows it now belongs to the same line end.
    if (written_.endsWith(u'\r') && growth.startsWith(u'\n')) growth = growth.sliced(1);
    changedLine_ = document()->textDocument()->blockCount() - 1;
    written_ = code_;
    replaceEnd(0, {Run{growth.toString(), plainFormat()}});
    return true;
}
