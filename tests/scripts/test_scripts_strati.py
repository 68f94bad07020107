#!/usr/bin/python3
"""scripts/strati.py: passes on the source tree, and fails on each fault it is there to catch."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

SORGENTE = pathlib.Path(__file__).resolve().parents[2]
STRATI = SORGENTE / "scripts" / "strati.py"


def esegui(radice):
    return subprocess.run([sys.executable, STRATI, radice], capture_output=True, text=True)


class TestStrati(unittest.TestCase):
    def test_sorgenti_del_programma(self):
        esito = esegui(SORGENTE)
        self.assertEqual(esito.returncode, 0, esito.stderr)
        self.assertIn("app/ -> ", esito.stdout)

    def test_alberi_sbagliati(self):
        # (files of a small tree {path: includes}, what the error must say)
        casi = [
            ({"util/a.h": [], "settings/f.cpp": ["sending/b.h"], "sending/b.h": ["settings/c.h"]},
             "settings/f.cpp:1: settings/ includes sending/b.h, from a higher layer"),
            # log and settings share a layer: reading each other is a circle, though neither is higher
            ({"log/a.cpp": ["settings/b.h"], "settings/b.h": ["log/c.h"], "log/c.h": []},
             "circle: log -> settings -> log"),
            ({"store/a.cpp": ["nuova/b.h"], "nuova/b.h": []}, "the folder nuova/ has no layer"),
        ]
        for file, atteso in casi:
            with self.subTest(atteso=atteso), tempfile.TemporaryDirectory() as radice:
                for percorso, inclusi in file.items():
                    p = pathlib.Path(radice, percorso)
                    p.parent.mkdir(parents=True, exist_ok=True)
                    p.write_text("".join(f'#include "{i}"\n' for i in inclusi))
                # What the consumers read is never a fault.
                pathlib.Path(radice, "tests").mkdir()
                pathlib.Path(radice, "tests", "t.cpp").write_text('#include "settings/b.h"\n')
                esito = esegui(radice)
                self.assertEqual(esito.returncode, 1)
                self.assertIn(atteso, esito.stderr)
                self.assertNotIn("tests/", esito.stderr)


if __name__ == "__main__":
    unittest.main()
