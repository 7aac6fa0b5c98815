#!/usr/bin/env python3
"""The help-text reader that the manual pages and the completion are built
from, on the layouts our programs print: CLI11's (with heads that run into
their description, choices, REQUIRED, Excludes, repeatable values) and the
hand-made tables of qzflash (long-only options indented, wrapped
descriptions, an exit-status table)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging"))
import helptree  # noqa: E402

CLI11_HELP = """\
make cmd info file
Usage: cmd-info [OPTIONS] [input_file]

Positionals:
  input_file TEXT             the workbook

Options:
  -h,--help                   Print this help message and exit
  -V,--format-version N REQUIRED
                              format version
                              (default:1)
  --no-cmd-id-duplicate-check Do not check for duplicate cmd_id
  --link TEXT Excludes: --port
                              make a symbolic link
  --fail-verify TEXT:{sram,table,user}
                              fail the verification
  --ignore TEXT ...           leave this host command unanswered
  --exit-after-reset          stop after confirming a reset

Subcommands:
  c-array, b2c                convert a binary file to a C array
  hex                         convert binary files to hex listings
"""

HANDMADE_HELP = """\
usage: qzflash [options] <user-code file> [port]
       qzflash --list-ports

Loads the upgrade agent into a QZ device. A port name is COM<n>;
  Windows: COM<n>, in capitals.

Options:
  -h, --help                show this help and exit
  -V, --version show the version and exit
      --ports P1,P2,...     the same as --port P1 --port P2 ...
      --trace FILE          write every event on the line to FILE, a long
                            description wrapped under itself
      --wait=SECONDS        give up waiting

Exit status:
  0      upgrade done
  21-24  the partition table was not written
"""


def option(parsed, name):
    return next(o for o in parsed["options"] if name in o["names"])


class ParseHelp(unittest.TestCase):
    def test_cli11_layout(self):
        parsed = helptree.parse_help(CLI11_HELP)
        cases = [  # name, names, value, choices, required, multiple, help
            ("-h", ["-h", "--help"], None, [], False, False, "Print this help message and exit"),
            ("-V", ["-V", "--format-version"], "N", [], True, False, "format version (default:1)"),
            ("--no-cmd-id-duplicate-check", ["--no-cmd-id-duplicate-check"], None, [], False, False,
             "Do not check for duplicate cmd_id"),
            ("--link", ["--link"], "TEXT", [], False, False, "make a symbolic link"),
            ("--fail-verify", ["--fail-verify"], "TEXT", ["sram", "table", "user"], False, False,
             "fail the verification"),
            ("--ignore", ["--ignore"], "TEXT", [], False, True, "leave this host command unanswered"),
            ("--exit-after-reset", ["--exit-after-reset"], None, [], False, False, "stop after confirming a reset"),
        ]
        self.assertEqual(len(parsed["options"]), len(cases))
        for name, names, value, choices, required, multiple, text in cases:
            with self.subTest(name):
                o = option(parsed, name)
                self.assertEqual((o["names"], o["value"], o["choices"], o["required"], o["multiple"], o["help"]),
                                 (names, value, choices, required, multiple, text))
        self.assertEqual([s["names"] for s in parsed["subcommands"]], [["c-array", "b2c"], ["hex"]])
        self.assertEqual([(p["name"], p["value"]) for p in parsed["positionals"]], [("input_file", "TEXT")])

    def test_handmade_layout(self):
        parsed = helptree.parse_help(HANDMADE_HELP)
        self.assertEqual([o["names"] for o in parsed["options"]],
                         [["-h", "--help"], ["-V", "--version"], ["--ports"], ["--trace"], ["--wait"]])
        self.assertEqual(option(parsed, "-V")["help"], "show the version and exit")
        self.assertEqual(option(parsed, "--ports")["value"], "P1,P2,...")
        self.assertEqual(option(parsed, "--trace")["help"],
                         "write every event on the line to FILE, a long description wrapped under itself")
        self.assertEqual(option(parsed, "--wait")["value"], "SECONDS")
        self.assertEqual(parsed["subcommands"], [])
        self.assertEqual([(e["status"], e["help"]) for e in parsed["exit_statuses"]],
                         [("0", "upgrade done"), ("21-24", "the partition table was not written")])


if __name__ == "__main__":
    unittest.main()
