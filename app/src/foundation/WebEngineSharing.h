#pragma once

// The browser panes' web engine is loaded with the first web view, not at start: its
// libraries are a large part of what the dynamic loader would otherwise map and relocate
// before the first frame. It draws into the windows through OpenGL contexts shared with
// them, which must be asked for before the application object exists; this asks for them
// as the engine itself would on being loaded before the application object.
namespace WebEngineSharing {

// Before the application object: one context shared by every window, and an OpenGL scene
// graph unless Vulkan was chosen.
void prepare();

}  // namespace WebEngineSharing
