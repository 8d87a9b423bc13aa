#!/usr/bin/env python3
# scripts/layering on a small tree of three folders, each case one fault
# added to a tree it passes; then on the repository itself.
#   LayeringTest.py SCRIPT REPOSITORY
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
from ScriptTree import run_on_tree  # noqa: E402

SCRIPT, REPOSITORY = sys.argv[1], sys.argv[2]

DRAWING = "os < lower < upper < VelmarUtil\n"
REACHES = ("## What reaches each target\n\n- `os`: both programs.\n- `lower`: both programs.\n"
           "- `upper`: the program.\n- `VelmarUtil`: the program.\n\n## Folders\n")
CMAKE = {
    "platform/os/CMakeLists.txt": "vak_library(os DEPS Threads::Threads)\n",
    "lower/CMakeLists.txt": "vak_library(lower DEPS os)\n",
    "upper/CMakeLists.txt": "# the upper library\nvak_library(upper FILES\n  a.cpp DEPS lower os)\n",
    "programs/CMakeLists.txt": "add_executable(VelmarUtil VelmarUtil.cpp)\ntarget_link_libraries(VelmarUtil PRIVATE upper)\n",
}
SOURCES = {
    "platform/os/File.cpp": "#include <unistd.h>\n#include <sys/mman.h>\nstd::mutex gLock;\n",
    "lower/Lower.h": "#include <cstdint>\n#include <csignal>\n#include <zlib.h>\n#include <openssl/ssl.h>\n"
                      "#include <nvtt/nvtt.h>\n#include <FlexLexer.h>\n#include <immintrin.h>\n"
                      "#include \"GSParser.hpp\"\n#include \"platform/os/File.h\"\n"
                      "// cheaper than a std::mutex\n",
    "upper/Upper.cpp": "#include \"lower/Lower.h\"\n",
    "programs/VelmarUtil.cpp": "#include \"upper/Upper.h\"\n",
    "tests/lower/LowerTest.cpp": "#include <sys/wait.h>\n#include \"programs/VelmarUtil.h\"\n",
    "bench/LowerBench.cpp": "#include <fcntl.h>\nstd::shared_mutex reference;\n",
    "fuzz/LowerFuzz.cpp": "#include <cstring>\n#include \"lower/Lower.h\"\n",
}


def run(changes):
    """The script's lines and exit code on the tree with `changes` (path: text, None to delete)."""
    files = {"docs/layout.md": "# Layout\n\n```\n" + DRAWING + "```\n\n" + REACHES}
    files.update(CMAKE)
    files.update(SOURCES)
    for header in ("platform/os/File.h", "lower/Lower.h", "upper/Upper.h", "programs/VelmarUtil.h"):
        files.setdefault(header, "#pragma once\n")
    files.update(changes)
    return run_on_tree(SCRIPT, files)


def layout(drawing=DRAWING, reaches=REACHES):
    return "# Layout\n\n```\n" + drawing + "```\n\n" + reaches


class LayeringTest(unittest.TestCase):
    def test_a_tree_that_keeps_its_drawing_passes(self):
        self.assertEqual(run({}), ([], 0))

    def test_each_fault_is_printed_and_fails(self):
        cases = [
            ("an include pointing up",
             {"lower/Lower.cpp": "#include \"upper/Upper.h\"\n"},
             "lower/Lower.cpp:1: lower -> upper (upper/Upper.h)"),
            ("a system header outside platform/",
             {"upper/Map.cpp": "#include <stdio.h>\n#include  <sys/mman.h>\n"},
             "upper/Map.cpp:2: system header <sys/mman.h> outside platform/"),
            ("a system header in a fuzz target",
             {"fuzz/LowerFuzz.cpp": "#include <dlfcn.h>\n"},
             "fuzz/LowerFuzz.cpp:1: system header <dlfcn.h> outside platform/"),
            ("any header outside platform/ that is not standard, listed or the project's own",
             {"lower/Poll.cpp": "#include <cstdio>\n#include <poll.h>\n"},
             "lower/Poll.cpp:2: system header <poll.h> outside platform/"),
            ("the C library in its POSIX-widened form",
             {"upper/Signals.cpp": "#include <signal.h>\n"},
             "upper/Signals.cpp:1: system header <signal.h> outside platform/"),
            ("a kernel header",
             {"lower/Files.cpp": "#include <linux/fs.h>\n"},
             "lower/Files.cpp:1: system header <linux/fs.h> outside platform/"),
            ("a std::mutex outside platform/",
             {"upper/Upper.cpp": "#include \"lower/Lower.h\"\nstatic std::mutex gLock;\n"},
             "upper/Upper.cpp:2: std::mutex outside platform/ "
             "(platform::PlainMutex or Vak::CriticalSection, which the analysis follows)"),
            ("a std::recursive_mutex in a test",
             {"tests/lower/LowerTest.cpp": "std::lock_guard<std::recursive_mutex> hold(Lock());\n"},
             "tests/lower/LowerTest.cpp:1: std::recursive_mutex outside platform/ "
             "(platform::PlainMutex or Vak::CriticalSection, which the analysis follows)"),
            ("a std::shared_mutex in a fuzz target",
             {"fuzz/LowerFuzz.cpp": "#include <cstring>\nstd::shared_mutex gLock;\n"},
             "fuzz/LowerFuzz.cpp:2: std::shared_mutex outside platform/ "
             "(platform::PlainMutex or Vak::CriticalSection, which the analysis follows)"),
            ("a header in quotes that is not the project's",
             {"upper/Net.cpp": "#include \"netdb.h\"\n"},
             "upper/Net.cpp:1: \"netdb.h\" is not a file of the project"),
            ("a library the drawing leaves out",
             {"lower/CMakeLists.txt": "vak_library(lower DEPS os)\nvak_library(lower_extra DEPS os)\n"},
             "docs/layout.md: target lower_extra is not in the drawing"),
            ("an arrow no link makes",
             {"upper/CMakeLists.txt": "vak_library(upper DEPS os)\n"},
             "docs/layout.md: lower < upper is drawn but upper does not link lower"),
            ("a link the drawing does not show",
             {"docs/layout.md": layout("os < lower < upper\nos < VelmarUtil\n"),
              "programs/CMakeLists.txt": "add_executable(VelmarUtil VelmarUtil.cpp)\n"
                                         "target_link_libraries(VelmarUtil PRIVATE os lower)\n"},
             "docs/layout.md: VelmarUtil links lower, which the drawing does not show below it"),
            ("a target drawn that nothing makes",
             {"docs/layout.md": layout(DRAWING + "lower < gone\n",
                                       REACHES.replace("\n\n## Folders", "\n- `gone`: tests only.\n\n## Folders")),
              "gone/Gone.h": "#pragma once\n"},
             "docs/layout.md: gone is drawn but no CMake file makes it"),
            ("a target without its line",
             {"docs/layout.md": layout(reaches=REACHES.replace("- `lower`: both programs.\n", ""))},
             "docs/layout.md: no line under \"What reaches each target\" for lower"),
            ("a folder outside the drawing",
             {"stray/Stray.cpp": "int x;\n"},
             "stray/Stray.cpp: folder not in the drawing"),
        ]
        for what, changes, line in cases:
            with self.subTest(what):
                lines, code = run(changes)
                self.assertIn(line, lines)
                self.assertEqual(code, 1)

    def test_the_repository_keeps_its_drawing(self):
        result = subprocess.run([SCRIPT, REPOSITORY], capture_output=True, text=True)
        self.assertEqual((result.stdout, result.returncode), ("", 0))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
