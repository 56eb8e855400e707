#pragma once

// Whether the windows' frames are drawn by the processor: the software scene graph, or
// OpenGL on a software rasteriser (llvmpipe and the like, as on machines without a graphics
// card). Found once, on the first call, from the GUI thread.
bool softwareRendering();
