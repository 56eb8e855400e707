#include "chat/ToolOutputs.h"

#include "chat/ToolResultPresentation.h"

namespace {

// Only a JSON object can say the call failed ("isError"), and the reader skips a byte order
// mark and white space before it; any other output is no object.
bool mayBeJsonObject(const QString& text) {
    qsizetype at = text.startsWith(QChar(0xFEFF)) ? 1 : 0;
    while (at < text.size() && (text[at] == u' ' || text[at] == u'\t' || text[at] == u'\n' || text[at] == u'\r')) ++at;
    return at < text.size() && text[at] == u'{';
}

// Whether the output must be read at all: a search counts its matches, a failure shows its
// first error, an object may report an error. A large output of any other call costs nothing.
bool needsReading(const ToolCall& call) {
    return call.kind == ToolCallKind::search || call.status == ToolCallStatus::failed ||
           mayBeJsonObject(call.output.value_or(QString()));
}

}  // namespace

ToolOutputFacts ToolOutputs::of(const ToolCall& call) {
    const auto known = entries_.constFind(call.id);
    if (known != entries_.constEnd() && known->status == call.status && known->kind == call.kind &&
        known->output == call.output)
        return known->facts;
    ToolOutputFacts facts;
    if (needsReading(call)) {
        const ToolResultPresentation result(call.output.value_or(QString()), call.status == ToolCallStatus::failed,
                                            call.kind, true, true);
        facts = {result.failed, result.firstError(), result.countCaption};
    }
    entries_.insert(call.id, {call.status, call.kind, call.output, facts});
    return facts;
}
