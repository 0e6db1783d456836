#!/usr/bin/env python3
"""Sequential requests per second, each on a new connection: a headless tavik's SSTP server
(quiet, the default) against nginx answering a fixed 200, both on loopback, driven by the
same client (bench_connect, built with the program) in one run. Prints both rates and
their ratio.

    python3 bench/bench_sstp.py PROGRAM_DIR BUILD_DIR [REQUESTS] [ROUNDS]

nginx runs in the foreground with a configuration of its own in a temporary folder (one
worker, an access log line per request, as tavik writes one), on a free loopback port.
The rounds alternate between the two servers; the best round of each counts.
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from headless import Headless, free_port, wait_listening  # noqa: E402

# Each request with the first bytes of its answer, as bench_connect takes them (CR and LF
# written out as "\r" and "\n").
SSTP = (r"SEND SSTP/2.0\r\nSender: bench\r\nScript: hello\r\n\r\n", r"SSTP/2.0 200 OK\r\n\r\n")
HTTP = (r"GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK")

NGINX_CONF = """
worker_processes 1;
daemon off;
pid %(dir)s/nginx.pid;
error_log %(dir)s/error.log;
events { worker_connections 256; }
http {
    access_log %(dir)s/access.log;
    client_body_temp_path %(dir)s/body;
    proxy_temp_path %(dir)s/proxy;
    fastcgi_temp_path %(dir)s/fastcgi;
    uwsgi_temp_path %(dir)s/uwsgi;
    scgi_temp_path %(dir)s/scgi;
    server {
        listen 127.0.0.1:%(port)d;
        location / { return 200 "OK\\r\\n"; }
    }
}
"""


def run(client, port, exchange, count):
    """count requests one after another, each on a new connection; requests per second."""
    out = subprocess.run([client, str(port), str(count), exchange[0], exchange[1]], capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError("bench_connect failed: " + out.stderr)
    return float(out.stdout)


def main():
    stage = sys.argv[1]
    client = os.path.join(sys.argv[2], "bench", "bench_connect")
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 5000
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    folder = tempfile.mkdtemp(prefix="tavik-bench-nginx-")
    nginx = tavik = None
    try:
        nginx_port = free_port()
        with open(os.path.join(folder, "nginx.conf"), "w") as f:
            f.write(NGINX_CONF % {"dir": folder, "port": nginx_port})
        # A user's search path often lacks /usr/sbin, where Debian puts nginx.
        program = shutil.which("nginx") or shutil.which("nginx", path="/usr/sbin:/sbin") or "nginx"
        nginx = subprocess.Popen([program, "-p", folder, "-c", os.path.join(folder, "nginx.conf")],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_listening(nginx_port)

        tavik = Headless(stage)
        sstp_port = tavik.start_sstp()

        run(client, sstp_port, SSTP, 200)  # warm both up
        run(client, nginx_port, HTTP, 200)
        best = {"tavik": 0.0, "nginx": 0.0}
        for _ in range(rounds):
            best["tavik"] = max(best["tavik"], run(client, sstp_port, SSTP, count))
            best["nginx"] = max(best["nginx"], run(client, nginx_port, HTTP, count))
        print("requests per round %d, rounds %d" % (count, rounds))
        print("tavik SSTP  %8.0f requests/s" % best["tavik"])
        print("nginx HTTP  %8.0f requests/s" % best["nginx"])
        print("ratio tavik/nginx %.2f" % (best["tavik"] / best["nginx"]))
    finally:
        if tavik:
            tavik.stop()
        if nginx:
            nginx.terminate()
            nginx.wait(timeout=10)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
