#pragma once

// The creation number of every host view that adopts a pane's long-lived view (web view,
// terminal): when two hosts of one pane exist at once, the newer one keeps that view.
// One counter for the whole process, from 0, so the first host gets 1. Main thread only.
namespace PaneHostSequence {
int next();
}
