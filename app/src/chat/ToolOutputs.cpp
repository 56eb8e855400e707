#include "chat/ToolOutputs.h"

#include "chat/ToolResultPresentation.h"

ToolOutputFacts ToolOutputs::of(const ToolCall& call) {
    const auto known = entries_.constFind(call.id);
    if (known != entries_.constEnd() && known->status == call.status && known->kind == call.kind &&
        known->output == call.output)
        return known->facts;
    const ToolResultPresentation result(call.output.value_or(QString()), call.status == ToolCallStatus::failed,
                                        call.kind, true, true);
    const ToolOutputFacts facts{result.failed, result.firstError(), result.countCaption};
    entries_.insert(call.id, {call.status, call.kind, call.output, facts});
    return facts;
}
