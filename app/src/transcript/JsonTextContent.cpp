/*
 * Cuts the text into coloured runs, the JSON spans and the gaps around them, which joined together
 * give back the whole text.
 */
#include "transcript/JsonTextContent.h"

#include "transcript/ToolResultFold.h"

StyledTextWriter::Run JsonTextContent::run(qsizetype from, qsizetype to, const QColor& color) const {
    QTextCharFormat format;
    format.setFont(font_);
    format.setForeground(color);
    return Run{text_.sliced(from, to - from), format};
}

QList<StyledTextWriter::Run> JsonTextContent::runs() {
    QList<Run> styled;
    qsizetype at = 0;
    // Spans must come in ascending order without overlap, since `at` marks where the uncoloured
    // rest begins.
    for (const ToolResultFold::JsonSpan& span : ToolResultFold::jsonSpans(text_)) {
        if (span.start > at) styled.append(run(at, span.start, muted_));
        styled.append(run(span.start, span.start + span.length, span.key ? muted_ : value_));
        at = span.start + span.length;
    }
    if (at < text_.size()) styled.append(run(at, text_.size(), muted_));
    return styled;
}
