#pragma once

#include <QFont>
#include <QStringView>

// The height an InlineText of `width` takes for a paragraph's text, told without shaping the
// text: its words are wrapped as the text item wraps them, each at the sum of its characters'
// advances, every character measured once per font. Kerning and styled runs make it close
// rather than exact. Main thread only.
namespace ParagraphHeight {

qreal estimate(QStringView text, const QFont& font, qreal lineSpacing, qreal width);

}  // namespace ParagraphHeight
