#!/usr/bin/env python3
# scripts/size-limits on small trees made by the test, each case one file at
# or past a limit; then on the repository itself.
#   SizeLimitsTest.py SCRIPT REPOSITORY
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
from ScriptTree import run_on_tree  # noqa: E402

SCRIPT, REPOSITORY = sys.argv[1], sys.argv[2]


def run(files):
    return run_on_tree(SCRIPT, files)


def lines(n, text="int x;\n"):
    return text * n


def function(head, length, inside="  Step();\n"):
    """A function of `length` lines in all, its head included."""
    return head + " {\n" + inside * (length - head.count("\n") - 2) + "}\n"


# What only looks like code, or is code but no function.
NOT_FUNCTIONS = (
    "// void Commented() {\n" + lines(130, "//   x();\n") + "// }\n"
    "/* void Block() {\n" + lines(130, "   x();\n") + "} */\n"
    "const char* kText = \"{\";\n"
    "const char* kRaw = R\"(}\n" + lines(130, "{\n") + ")\";\n"
    "const char kBrace = '{';\n"
    "const int kMillion = 1'000'000;\n"
    "#define OPEN {\n"
    "const Row kTable[] = {\n" + lines(200, "  {1, \"a\"},\n") + "};\n"
    "enum class Kind : uint8_t {\n" + lines(130, "  k,\n") + "};\n")


class SizeLimitsTest(unittest.TestCase):
    def test_a_tree_within_the_limits_passes(self):
        files = {
            "lower/Long.cpp": lines(1200),
            "lower/Grammar.y": lines(1200, "%%\n"),
            "lower/Steps.cpp": function("void Steps()", 120),
            "lower/Tables.cpp": NOT_FUNCTIONS + function("void After()", 120),
            "lower/Data.txt": lines(5000),
            "tests/lower/LowerTest.cpp": lines(1300) + function("void Long()", 300),
        }
        self.assertEqual(run(files), ([], 0))

    def test_each_one_over_is_printed_and_fails(self):
        cases = [
            ("a file over 1,200 lines", {"lower/Long.cpp": lines(1201)},
             "lower/Long.cpp: 1201 lines, over 1200: split it along its concerns"),
            ("a grammar file", {"lower/Grammar.y": lines(1201, "%%\n")},
             "lower/Grammar.y: 1201 lines, over 1200: split it along its concerns"),
            ("a function over 120 lines",
             {"lower/Steps.cpp": "namespace lower {\n\n" + function("void Steps()", 121) + "}\n"},
             "lower/Steps.cpp:3: Steps is 121 lines, over 120: split it into steps"),
            ("from the first line of a head over several",
             {"lower/Steps.cpp": function("template <typename T>\nbool Lower::Steps(int a,\n"
                                          "                  int b) const", 121)},
             "lower/Steps.cpp:1: Lower::Steps is 121 lines, over 120: split it into steps"),
            ("a member defined in its class, after an access label",
             {"lower/Lower.h": "#pragma once\nclass Lower : public Base {\npublic:\n  explicit Lower(int a)" + " {\n" +
                               lines(119, "    Step();\n") + "  }\n};\n"},
             "lower/Lower.h:4: Lower is 121 lines, over 120: split it into steps"),
            ("a constructor with braced initialisers",
             {"lower/Lower.cpp": "namespace lower {\n" +
                                 function("Lower::Lower(int a)\n    : a_{a}, b_(2), c_{Make(a)}", 121) + "}\n"},
             "lower/Lower.cpp:2: Lower::Lower is 121 lines, over 120: split it into steps"),
            ("a lambda's lines counting in its function",
             {"lower/Steps.cpp": "void Steps() {\n  auto step = [&](int i) {\n" + lines(117, "    Step(i);\n") +
                                 "  };\n}\n"},
             "lower/Steps.cpp:1: Steps is 121 lines, over 120: split it into steps"),
            ("a function after a table and false braces",
             {"lower/Tables.cpp": NOT_FUNCTIONS + "extern \"C\" {\n" + function("int Entry(const char* text)", 121) +
                                  "}\n"},
             "Entry is 121 lines, over 120: split it into steps"),
        ]
        for what, files, line in cases:
            with self.subTest(what):
                printed, code = run(files)
                self.assertEqual(code, 1)
                self.assertTrue(any(p.endswith(line) for p in printed), printed)

    def test_the_repository_keeps_its_limits(self):
        result = subprocess.run([SCRIPT, REPOSITORY], capture_output=True, text=True)
        self.assertEqual((result.stdout, result.returncode), ("", 0))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
