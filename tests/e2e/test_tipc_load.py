"""Several programs with different client names drive one tavik at the same time: all of
them connected first, then released at once, so that their commands are served in turns.
One command runs per 50 ms tick; by default each program sends 8 (settings set and read
back, so that an answer out of turn or another program's shows); the full load
(TAVIK_TIPC_LOAD=300: 16 x 300 commands) takes four minutes."""

import os
import unittest

import tipc_lib
from tavik_env import ProgramDir

PROGRAMS = 16
COMMANDS = int(os.environ.get("TAVIK_TIPC_LOAD", "8"))
# One settable variable per program, so that every answer tells whose it is (none of them
# starts anything when set).
VARIABLES = ["sv_proxyhost", "sv_proxyport", "sv_proxyusername", "sv_textureauthor",
             "sv_emotiontextureauthor", "sv_scriptortextureauthor", "sv_sstpsender",
             "sv_sstpserverquiet", "sv_masterurl", "sv_texturename", "sv_emotiontexturename",
             "sv_scriptortexturename", "sv_sstpserverport", "sv_scriptorautohidetime",
             "sv_saypointer", "sv_autosayinterval"]


class ManyPrograms(unittest.TestCase):
    def test_each_program_gets_its_own_answers_in_order(self):
        prog = ProgramDir()
        self.addCleanup(prog.cleanup)
        tavik = prog.start()
        self.addCleanup(tavik.kill)
        tavik.started()
        children, expected = [], []
        for p in range(PROGRAMS):
            commands, answers = [], []
            for i in range(COMMANDS):
                if i % 2 == 0:
                    commands.append("%s p%d-%d" % (VARIABLES[p], p, i))
                    answers.append("0 0")
                else:
                    commands.append(VARIABLES[p])
                    answers.append("0 p%d-%d" % (p, i - 1))
            children.append(tipc_lib.run_client(prog.runtime, "program %d" % p, commands, gate=True))
            self.addCleanup(children[-1].kill)
            expected.append(answers)
        for p, child in enumerate(children):
            self.assertEqual(child.stdout.readline(), b"connected\n", "program %d" % p)
        for child in children:
            child.stdin.write(b"go\n")
            child.stdin.flush()
        for p, child in enumerate(children):
            out, err = child.communicate(timeout=COMMANDS * PROGRAMS * 0.2 + 60)
            lines = out.decode().split("\n")
            self.assertEqual(lines[:-1], expected[p], "program %d: %s" % (p, err))
            self.assertEqual(child.returncode, 0)
        self.assertEqual(tavik.quit(), 0)
        ran = [x for x in tavik.lines if x.startswith(b"TIPC.M program ")]
        self.assertEqual(len(ran), PROGRAMS * COMMANDS)
        # All of them at once: every program's first command ran before any program's last.
        runs = {}
        for i, line in enumerate(ran):
            runs.setdefault(line[len(b"TIPC.M "):line.index(b" : ")], []).append(i)
        self.assertEqual(len(runs), PROGRAMS)
        self.assertLess(max(r[0] for r in runs.values()), min(r[-1] for r in runs.values()), ran)


if __name__ == "__main__":
    unittest.main()
