#!/usr/bin/env python3
"""The layering check (check-includes.py) on scratch source trees in a temporary folder: every form
of an include that reaches above its layer fails it, directly and through another header, as does a
QML file naming a component or C++ type from above; listed interfaces and uses of lower layers pass;
the application's own tree passes."""
import json
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parent / "check-includes.py"
# The scratch trees' own layers, with a listed header each for chat and lanes.
SCRATCH_LAYERS = {"layers": ["foundation", "design", "chat", "lanes", "panes", "window"],
                  "interfaces": {"chat": ["lanes/Lane.h", "lanes/LaneStore.h"],
                                 "lanes": ["panes/FilesPaneModel.h"]}}


def check(root=None):
    command = [sys.executable, str(SCRIPT)] + ([str(root)] if root else [])
    return subprocess.run(command, capture_output=True, text=True, timeout=300)


class CheckIncludesTest(unittest.TestCase):
    def tree(self, files: dict) -> pathlib.Path:
        """A scratch source root holding these files (path: text) besides a window and a panes
        header, a window component and a window C++ type registered with the QML module."""
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        root = pathlib.Path(folder.name) / "src"
        base = {
            "window/High.h": "#pragma once\nstruct High {};\n",
            "window/Banner.qml": "import QtQuick\nItem {}\n",
            "window/WindowState.h": "#pragma once\nclass WindowState : public QObject {\n    Q_OBJECT\n"
                                    "    QML_ELEMENT\n};\n",
            "panes/PaneModel.h": "#pragma once\nstruct PaneModel {};\n",
            "foundation/Low.h": "#pragma once\nstruct Low {};\n",
        }
        for name, text in {**base, **files}.items():
            path = root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
        (root.parent / "layers.json").write_text(json.dumps(SCRATCH_LAYERS), encoding="utf-8")
        return root

    def test_each_upward_use_fails(self):
        cases = {
            "quoted with its folder": {"design/User.cpp": '#include "window/High.h"\n'},
            "angle brackets": {"design/User.cpp": "#include <window/High.h>\n"},
            "relative to the file": {"design/User.cpp": '#include "../window/High.h"\n'},
            "spaced out": {"design/User.cpp": '  #  include   "window/High.h"\n'},
            "through a header of its own folder": {"design/User.cpp": '#include "Helper.h"\n',
                                                   "design/Helper.h": '#pragma once\n#include "../window/High.h"\n'},
            "QML component": {"design/Panel.qml": "import QtQuick\nItem {\n    Banner { }\n}\n"},
            "QML C++ type": {"design/Panel.qml": "import QtQuick\nItem {\n    property WindowState state\n}\n"},
        }
        for case, files in cases.items():
            with self.subTest(case):
                result = check(self.tree(files))
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                user = next(iter(files))
                self.assertTrue(any(line.startswith(user + " -> ") and line.endswith(": reaches above its layer")
                                    for line in result.stdout.splitlines()), result.stdout)

    def test_a_listed_header_passes_but_not_what_it_brings_from_a_third_folder(self):
        # The lanes folder may use the panes' models, and chat may use lanes/Lane.h; chat still
        # may not reach the panes through that header.
        listed = {"lanes/Lane.h": '#pragma once\n#include "lanes/PaneModels.h"\n',
                  "lanes/PaneModels.h": '#pragma once\n#include "panes/FilesPaneModel.h"\n',
                  "panes/FilesPaneModel.h": "#pragma once\n"}
        passing = self.tree({**listed, "chat/Uses.cpp": '#include "lanes/LaneStore.h"\n',
                             "lanes/LaneStore.h": "#pragma once\n"})
        result = check(passing)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("chat/Uses.cpp -> lanes/LaneStore.h (listed)", result.stdout)

        failing = self.tree({**listed, "chat/Uses.cpp": '#include "lanes/Lane.h"\n'})
        result = check(failing)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("chat/Uses.cpp -> lanes/Lane.h -> lanes/PaneModels.h -> panes/FilesPaneModel.h: reaches above "
                      "its layer", result.stdout)

    def test_lower_and_unrelated_uses_pass(self):
        root = self.tree({
            "window/User.cpp": '#include "foundation/Low.h"\n#include <QObject>\n#include "../foundation/Low.h"\n',
            "design/Panel.qml": "import QtQuick\n// Banner { } in a comment\nItem {\n"
                                "    property string label: \"Banner { }\"\n    Text { text: \"WindowState\" }\n}\n",
        })
        result = check(root)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_a_folder_without_a_layer_fails(self):
        result = check(self.tree({"stray/Thing.h": "#pragma once\n"}))
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("folder 'stray' has no place in the layers", result.stdout)

    def test_the_application_tree_passes(self):
        result = check()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
