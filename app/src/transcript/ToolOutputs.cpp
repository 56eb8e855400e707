#include "transcript/ToolOutputs.h"

#include "transcript/ToolResultPresentation.h"

namespace {

// Whether the output must be read at all: a search counts its matches, a failure shows its
// first error, a JSON object may report an error ("isError"). A large output of any other call
// costs nothing.
bool needsReading(const ToolCall& call) {
    return call.kind == ToolCallKind::search || call.status == ToolCallStatus::failed ||
           ToolResultPresentation::jsonStart(call.output.value_or(QString())) == u'{';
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
