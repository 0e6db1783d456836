"""The short form of tools/soak.py: twenty seconds of the soak's mixed traffic leave memory,
descriptors and threads where they were after the warm-up."""

import os
import sys
import time
import unittest

from tavik_env import STAGE

sys.path.insert(0, os.path.join(os.environ.get("TAVIK_SOURCE", "../.."), "tools"))
import soak  # noqa: E402

SECONDS = float(os.environ.get("TAVIK_SOAK_SECONDS", "20"))


class ShortSoak(unittest.TestCase):
    def test_nothing_grows(self):
        seed = int(time.time())
        result, problems = soak.soak(STAGE, SECONDS, SECONDS / 3, seed)
        self.assertEqual(problems, [], "seed %d: %r" % (seed, result))
        self.assertGreater(result["commands"], 0)


if __name__ == "__main__":
    unittest.main()
