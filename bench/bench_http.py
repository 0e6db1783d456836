#!/usr/bin/env python3
"""Time of `wget` of a 10 MB file from nginx on loopback, plain and gzip-encoded, against
curl fetching the same file in the same run. Starts nginx with a configuration of its own
and the installed program from a copy of its directory (headless), then alternates the
two clients and prints the medians and their ratio.

    python3 bench/bench_http.py PROGRAM_DIR [ROUNDS]

tavik's time runs from writing the command line to reading its "Starting Interupt
Thread." line (the fetch, the decoding and the file written and flushed to the disk, as
tavik replaces a file durably); curl's is the wall time of `curl -o` followed by `sync` of
the file it wrote, the same work, and beside it curl's wall time alone and its own
time_total. The goal is a ratio of at most 1.3 against curl with the sync.
"""

import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from http_servers import Nginx, gzip_bytes  # noqa: E402
from headless import Headless  # noqa: E402

SIZE = 10 * 1000 * 1000


def main():
    stage = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    rng = random.Random(1)
    plain = bytes(rng.getrandbits(8) for _ in range(SIZE))
    # Text that compresses as web pages do (about 4:1).
    words = [b"tavik", b"script", b"balloon", b"the", b"of", b"character", b"\r\n", b"say", b"1234"]
    text = b" ".join(rng.choice(words) for _ in range(SIZE // 4))[:SIZE]
    nginx = Nginx()
    nginx.put("plain.bin", plain)
    nginx.put("gz/text.txt", b"")
    nginx.put("gz/text.txt.gz", gzip_bytes(text))
    out_dir = tempfile.mkdtemp(prefix="tavik-bench-http-")
    tavik = Headless(stage, keep_lines=True)
    try:
        print("file %d bytes, %d rounds, gzip body %d bytes" % (SIZE, rounds, len(gzip_bytes(text))))
        for label, path, expected, curl_extra in (("plain", "/plain.bin", plain, []),
                                                  ("gzip", "/gz/text.txt", text, ["--compressed"])):
            url = nginx.url(path)
            ours, curl_synced, curl_wall, curl_total = [], [], [], []
            target = os.path.join(out_dir, "tavik.out")
            for _ in range(rounds):
                start = time.perf_counter()
                tavik.send("wget %s %s" % (url, target))
                ours.append(tavik.wait_line(b"Starting Interupt Thread.") - start)
                start = time.perf_counter()
                done = subprocess.run(["curl", "-s", "-0", "-o", os.path.join(out_dir, "curl.out"),
                                       "-w", "%{time_total}"] + curl_extra + [url],
                                      capture_output=True, check=True)
                curl_wall.append(time.perf_counter() - start)
                subprocess.run(["sync", os.path.join(out_dir, "curl.out")], check=True)
                curl_synced.append(time.perf_counter() - start)
                curl_total.append(float(done.stdout))
            with open(target, "rb") as f:
                if f.read() != expected:
                    sys.exit("%s: tavik wrote other bytes" % label)
            with open(os.path.join(out_dir, "curl.out"), "rb") as f:
                if f.read() != expected:
                    sys.exit("%s: curl wrote other bytes" % label)
            m, s, w, t = (statistics.median(x) * 1000 for x in (ours, curl_synced, curl_wall, curl_total))
            print("%-5s tavik %.1f ms  curl+sync %.1f ms  ratio %.2f  (curl alone %.1f ms, ratio %.2f; "
                  "time_total %.1f ms)" % (label, m, s, m / s, w, m / w, t))
    finally:
        tavik.stop()
        nginx.stop()
        subprocess.run(["rm", "-rf", out_dir])


if __name__ == "__main__":
    main()
