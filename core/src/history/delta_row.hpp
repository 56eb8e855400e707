// The stored row of a run of streamed text, written without building a document: a run is up to
// MAX_RUN_BYTES, and the document's copies of it and its writer cost more than the rest of storing.
#pragma once

#include <string>

#include "history/delta_run.hpp"

namespace kelvaran {

// Replaces `row` with the run's event as ThreadEvent::to_json writes it, keeping the capacity
// `row` has, so one buffer serves every run.
void write_delta_row(const DeltaRun& run, std::string& row);

}  // namespace kelvaran
