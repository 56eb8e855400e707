/*
 * Hands out rising numbers from one counter, without a lock.
 */
#include "panes/PaneHostSequence.h"

namespace {
int counter = 0;
}

int PaneHostSequence::next() { return ++counter; }
