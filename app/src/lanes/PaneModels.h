#pragma once

// The models a lane owns for its pane: the panes draw and run them.
#include "panes/BrowserPaneModel.h"
#include "panes/FilesPaneModel.h"
#include "panes/TerminalPaneModel.h"
