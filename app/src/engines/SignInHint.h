#pragma once

#include <QString>

#include "boundary/BoundaryEnums.h"

// How to sign an engine in, as a phrase with its commands in markdown code spans, for a
// caller's sentence rendered as inline markdown (InlineMarkdown / InlineText).
QString loginHint(const Engine& engine);
