#!/usr/bin/env python3
"""Fails when a file of app/src includes a header from a folder above its own in the application's
layers (README, "Code map"), unless that header is a listed interface: one declared low and filled
by a later part of the application. Prints every upward include it finds."""
import pathlib
import re
import sys

# Bottom to top: a folder may include its own headers and those of the folders before it.
LAYERS = ["foundation", "design", "markdown", "engines", "bridge", "chat", "lanes", "panes", "changes", "grid", "agents",
          "sessions", "usage", "delegation", "connectors", "localserver", "sidebar", "window"]
# The headers a folder may include from above it, and why. Most are interfaces that a later part of
# the application fills (lane, agent, prompt and dictation stores); the rest are plain values or
# single services that the lower file is specified to use.
INTERFACES = {
    # The feedback mail reads the engines the core client found; failures are shown as toasts.
    "foundation": {"bridge/CoreClient.h", "engines/EngineBinaryName.h", "design/ToastCenter.h"},
    # A face is drawn for an agent record.
    "design": {"agents/Agent.h"},
    # Engine presentation is keyed by the boundary's engine enumeration.
    "engines": {"bridge/BoundaryEnums.h"},
    # The core client creates each chat's state and routes its events to it, and revokes a
    # closed chat's tool endpoints on the application's MCP server.
    "bridge": {"chat/ThreadState.h", "localserver/MCPServer.h"},
    # A chat works in its lane, may belong to an agent, inserts saved prompts, dictates, labels
    # connector tools by the names in the connector store, and its footer counts the folder's
    # active delegations among its running tasks.
    "chat": {"lanes/Lane.h", "lanes/LaneStore.h", "lanes/Handoff.h", "agents/Agent.h", "agents/AgentStore.h",
             "agents/AskService.h", "sessions/PromptStore.h", "sessions/ComposerInsertion.h", "usage/Dictation.h",
             "connectors/ConnectorStore.h", "delegation/DelegationStore.h"},
    # The lane store owns the question service that every chat's composer asks through, gives every
    # chat it starts its own endpoint of the application's MCP server, and each pane lane owns its
    # pane's model (a terminal's it creates, saves the launch of and kills). A fleet launch records
    # its fleet, and a merge marks the merged seat, in the fleet records.
    # A connector tool call ends, when it fails, with the failure the application's MCP server answers.
    "connectors": {"localserver/MCPServer.h"},
    "lanes": {"agents/AskService.h", "localserver/MCPServer.h", "panes/FilesPaneModel.h", "panes/BrowserPaneModel.h",
              "panes/TerminalPaneModel.h", "sessions/FleetSessions.h"},
    # The Changes panel shows the relaunch bar of a fleet seat's lane: it finds the lane's fleet
    # record and hands on the preset of the seats that worked.
    "changes": {"sessions/FleetSession.h", "sessions/FleetSessions.h"},
    # The grid lists a relaunch bar for each fleet of its folder that still has a live lane.
    "grid": {"sessions/FleetSession.h", "sessions/FleetSessions.h"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+)/([^"]+)"', re.M)


def main() -> int:
    source = pathlib.Path(__file__).resolve().parent.parent / "app" / "src"
    rank = {folder: index for index, folder in enumerate(LAYERS)}
    failures = 0
    for path in sorted(source.rglob("*")):
        if path.suffix not in (".h", ".cpp") or path.parent == source:
            continue
        folder = path.parent.relative_to(source).parts[0]
        if folder not in rank:
            print(f"{path.relative_to(source)}: folder '{folder}' has no place in the layers")
            failures += 1
            continue
        for target, header in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if target not in rank or rank[target] <= rank[folder]:
                continue
            listed = f"{target}/{header}" in INTERFACES.get(folder, ())
            print(f"{path.relative_to(source)} -> {target}/{header}"
                  + (" (listed interface)" if listed else ": reaches above its layer"))
            failures += not listed
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
