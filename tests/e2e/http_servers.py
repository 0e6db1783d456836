"""Real servers for the HTTP tests, each on a loopback port of its own in a temporary
folder: nginx serving files, squid as a proxy with basic authentication, and small hostile
peers that misbehave on purpose (never answer, never stop, a gzip bomb, a slow trickle, a
full backlog)."""

import os
import select
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import zlib

from tavik_env import WAIT, read_file, wait_until



def program(name):
    """A server program's path: on the search path, or where Debian puts daemons (a user's
    search path often lacks /usr/sbin)."""
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin") or name


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError("%s ended at start-up" % what)
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("%s does not listen on %d" % (what, port))


def gzip_bytes(data):
    packer = zlib.compressobj(9, zlib.DEFLATED, 31)
    return packer.compress(data) + packer.flush()



# Answers a hostile server sends and then holds the connection open without a word: cut
# short (stall), or whole by their framing (held: Content-Length, last chunk, 304).
HELD_ANSWERS = {
    "stall": b"HTTP/1.0 200 OK\r\n\r\nfirst",
    "held": b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nwhole",
    "held-chunked": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nwhole\r\n0\r\n\r\n",
    "held-304": b"HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n",
}

class _Daemon:
    """A server program in the foreground, stopped at the end."""

    def __init__(self, prefix):
        self.dir = tempfile.mkdtemp(prefix=prefix)
        os.chmod(self.dir, 0o755)  # servers that drop root's rights still read their files
        self.port = free_port()
        self.proc = None

    def _start(self, argv, what):
        self.out = open(os.path.join(self.dir, "stdout.txt"), "wb")
        self.proc = subprocess.Popen(argv, cwd=self.dir, stdout=self.out, stderr=subprocess.STDOUT)
        wait_listening(self.port, self.proc, what)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def read(self, name):
        return read_file(self.path(name))

    def url(self, path="/"):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def access_log_when(self, ready, timeout=WAIT):
        """The access log's lines once ready(lines) holds, or as they are at the deadline: a
        server may write a request's line after the client has read the whole answer."""
        deadline = time.monotonic() + timeout
        while True:
            lines = self.access_log()
            if ready(lines) or time.monotonic() > deadline:
                return lines
            time.sleep(0.02)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc:
            self.out.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Nginx(_Daemon):
    """nginx serving the files put into www/; the access log records the request line and
    the Host header: '"GET /x HTTP/1.0" host=127.0.0.1:PORT'."""

    def __init__(self):
        super().__init__("tavik-nginx-")
        os.mkdir(self.path("www"))
        os.mkdir(self.path("logs"))
        user = "user root root;\n" if os.getuid() == 0 else ""
        conf = """%sdaemon off;
master_process off;
worker_processes 1;
pid %s;
error_log %s info;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path %s;
    proxy_temp_path %s;
    fastcgi_temp_path %s;
    uwsgi_temp_path %s;
    scgi_temp_path %s;
    types { text/plain txt; application/octet-stream bin; }
    default_type application/octet-stream;
    log_format requests '"$request" host=$http_host';
    server {
        listen 127.0.0.1:%d;
        root %s;
        access_log %s requests;
        location /gz/ { gzip_static always; gunzip off; }
    }
}
""" % (user, self.path("nginx.pid"), self.path("logs/error.log"), *([self.path("tmp")] * 5), self.port,
       self.path("www"), self.path("logs/access.log"))
        with open(self.path("nginx.conf"), "w") as f:
            f.write(conf)
        self._start([program("nginx"), "-p", self.dir, "-c", self.path("nginx.conf")], "nginx")

    def put(self, name, data):
        full = self.path("www", name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)

    def access_log(self):
        return self.read("logs/access.log").decode("latin-1").splitlines()


class Squid(_Daemon):
    """squid as a forwarding proxy that lets through only the user with the password, with
    basic authentication; its access log names the user and the address of every request."""

    def __init__(self, user, password):
        super().__init__("tavik-squid-")
        subprocess.run([program("htpasswd"), "-bc", self.path("passwd"), user, password], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.chmod(self.path("passwd"), 0o644)
        # squid refuses to keep root's rights; it then runs as an unprivileged user.
        effective = "cache_effective_user nobody\n" if os.getuid() == 0 else ""
        for name in ("logs", "run"):
            os.mkdir(self.path(name))
            os.chmod(self.path(name), 0o777)
        helper = next(p for p in ("/usr/lib/squid/basic_ncsa_auth", "/usr/lib/squid3/basic_ncsa_auth")
                      if os.path.exists(p))
        conf = """http_port 127.0.0.1:%d
pid_filename %s
access_log stdio:%s
cache_log %s
cache_store_log none
cache deny all
cache_mem 4 MB
coredump_dir %s
auth_param basic program %s %s
auth_param basic children 1 startup=1 idle=1
acl authed proxy_auth REQUIRED
http_access allow localhost authed
http_access deny all
shutdown_lifetime 0 seconds
%s""" % (self.port, self.path("run/squid.pid"), self.path("logs/access.log"), self.path("logs/cache.log"),
         self.path("run"), helper, self.path("passwd"), effective)
        with open(self.path("squid.conf"), "w") as f:
            f.write(conf)
        # A service name of its own keeps its shared memory apart from any other squid.
        self.service = "tavik%d" % self.port
        self._start([program("squid"), "-N", "-n", self.service, "-f", self.path("squid.conf")], "squid")

    def access_log(self):
        return self.read("logs/access.log").decode("latin-1").splitlines()

    def stop(self):
        super().stop()
        for name in os.listdir("/dev/shm") if os.path.isdir("/dev/shm") else []:
            if name.startswith(self.service + "-"):
                try:
                    os.remove(os.path.join("/dev/shm", name))
                except OSError:
                    pass


class Hostile:
    """A loopback peer that reads each request and then behaves as `mode` says:
    'silent' (never answers), 'endless' (a body that never ends), 'bomb' (a small gzip body
    that decodes to a gigabyte), 'trickle' (one byte every 2 s, forever), 'stall' (the
    first bytes, then nothing), 'held' and 'held-chunked' (a whole framed answer, then the
    connection kept open), 'held-304' (an answer without a body that names a length, kept
    open), 'gzip-cut' (half a gzip body, then the end of the connection) and 'announced'
    (a length past the cap, then a body that never ends)."""

    def __init__(self, mode):
        self.mode = mode
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.stopping = threading.Event()
        self.sent = 0
        if mode == "bomb":
            packer = zlib.compressobj(9, zlib.DEFLATED, 31)
            zeros = bytes(1 << 20)
            self.bomb = b"".join(packer.compress(zeros) for _ in range(1024)) + packer.flush()
        threading.Thread(target=self._serve, daemon=True).start()

    def url(self, path="/"):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def _serve(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(conn,), daemon=True).start()

    def _answer(self, conn):
        try:
            conn.settimeout(5)
            request = b""
            while b"\r\n\r\n" not in request:
                piece = conn.recv(4096)
                if not piece:
                    break
                request += piece
            if self.mode == "silent":
                self.stopping.wait(120)
            elif self.mode == "endless":
                conn.sendall(b"HTTP/1.0 200 OK\r\n\r\n")
                block = b"e" * 65536
                while not self.stopping.is_set() and self.sent < 4 << 30:
                    conn.sendall(block)
                    self.sent += len(block)
            elif self.mode == "bomb":
                conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + self.bomb)
            elif self.mode in HELD_ANSWERS:
                # Sent, then the connection is kept open and silent.
                conn.sendall(HELD_ANSWERS[self.mode])
                self.stopping.wait(120)
            elif self.mode == "gzip-cut":
                packed = gzip_bytes(bytes(range(256)) * 400)
                conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + packed[:len(packed) // 2])
            elif self.mode == "announced":
                conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % (1 << 40))
                block = b"a" * 65536
                while not self.stopping.is_set() and self.sent < 4 << 30:
                    conn.sendall(block)
                    self.sent += len(block)
            elif self.mode == "trickle":
                conn.sendall(b"HTTP/1.0 200 OK\r\n\r\n")
                while not self.stopping.wait(2) and self.sent < 100:
                    conn.sendall(b"t")
                    self.sent += 1
        except OSError:
            pass
        finally:
            conn.close()

    def stop(self):
        self.stopping.set()
        self.sock.close()


class FullBacklog:
    """A listener that accepts nothing and whose backlog is filled, so that a further
    connection is never completed."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(0)
        self.port = self.sock.getsockname()[1]
        self.fillers = []
        for _ in range(8):
            c = socket.socket()
            c.setblocking(False)
            try:
                c.connect(("127.0.0.1", self.port))
            except BlockingIOError:
                pass
            self.fillers.append(c)
        # The queue is full once the first of them is in it; the rest wait in vain.
        wait_until(lambda: select.select([], self.fillers, [], 0)[1], "the backlog to fill", interval=0.01)

    def url(self, path="/"):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def stop(self):
        for c in self.fillers:
            c.close()
        self.sock.close()


def connecting(pid, port):
    """True while the process has a TCP connection to the loopback port that is not yet
    made (its SYN sent, unanswered)."""
    sockets = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            sockets.add(target[8:-1])
    with open("/proc/%d/net/tcp" % pid) as f:
        for line in f:
            fields = line.split()
            if fields[2] == "0100007F:%04X" % port and fields[3] == "02" and fields[9] in sockets:
                return True
    return False


def peak_memory_kib(pid):
    """The process's resident high-water mark (VmHWM) in KiB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0
