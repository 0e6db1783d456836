"""The short form of crash_kill.py: tavik killed with SIGKILL while it saves its
settings leaves profile/System.txt old or new, never cut or mixed."""

import os
import time
import unittest

import crash_kill
from tavik_env import STAGE

ROUNDS = int(os.environ.get("TAVIK_CRASH_ROUNDS", "40"))


class KilledWhileSaving(unittest.TestCase):
    def test_system_profile_is_always_whole(self):
        seed = int(time.time())
        counts = crash_kill.run(STAGE, ROUNDS, seed)
        self.assertEqual(counts["failures"], 0, "seed %d: %r" % (seed, counts))
        self.assertEqual(counts["rounds"], ROUNDS)
        self.assertGreater(counts["killed"], 0, counts)


if __name__ == "__main__":
    unittest.main()
