"""The short form of soak.py: twenty seconds of the soak's mixed traffic leave memory,
descriptors and threads where they were after the warm-up. Memory is not compared in a
sanitizer build, whose allocator holds freed memory back on purpose."""

import os
import time
import unittest

import tipc_lib  # first: a sanitizer build's libtipc.so needs its runtime loaded
from tavik_env import STAGE
import soak

SECONDS = float(os.environ.get("TAVIK_SOAK_SECONDS", "20"))


class ShortSoak(unittest.TestCase):
    def test_nothing_grows(self):
        seed = int(time.time())
        sanitized = tipc_lib.sanitizer_runtime() is not None
        result, problems = soak.soak(STAGE, SECONDS, SECONDS / 3, seed, check_memory=not sanitized)
        self.assertEqual(problems, [], "seed %d: %r" % (seed, result))
        self.assertGreater(result["commands"], 0)


if __name__ == "__main__":
    unittest.main()
