"""Small TCP peers for the SSTP tests: a client that sends a request in pieces and reads the
answer, and loopback ports that are free or taken. Loopback addresses only."""

import re
import socket
import time

CTIME = rb"[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}"


def free_port(host="127.0.0.1"):
    s = socket.socket()
    s.bind((host, 0))
    port = s.getsockname()[1]
    s.close()
    return port


def exchange(port, *pieces, host="127.0.0.1", source=None, pause=0.2, timeout=15, half_close=False):
    """Connects (from the source address if given), sends the pieces with a pause between
    them, and reads until the server closes. Returns (answer, local port, seconds from the
    last piece to the end of the answer). A piece the server no longer reads may fail."""
    s = socket.socket()
    s.settimeout(timeout)
    if source:
        s.bind((source, 0))
    s.connect((host, port))
    local = s.getsockname()[1]
    try:
        for i, piece in enumerate(pieces):
            if i:
                time.sleep(pause)  # the pieces come apart: what the tests send them for
            s.sendall(piece)
    except OSError:
        pass
    sent = time.monotonic()
    if half_close:
        s.shutdown(socket.SHUT_WR)
    answer = b""
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
    except OSError:
        pass
    s.close()
    return answer, local, time.monotonic() - sent


def unread_by_server(port, client):
    """Bytes that the server on the loopback port has not yet read of what the connection
    from the loopback port client sent; None while the server has no such connection."""
    wanted = "0100007F:%04X 0100007F:%04X" % (port, client)
    with open("/proc/net/tcp") as f:
        for line in f:
            fields = line.split()
            if " ".join(fields[1:3]) == wanted:
                return int(fields[4].split(":")[1], 16)
    return None


def read_by_server(port, client):
    """True once the server on the loopback port holds the connection from the loopback
    port client and has read everything it sent."""
    return unread_by_server(port, client) == 0


def access_line(peer, status, count):
    """A pattern for one line of log/Access.log, CR LF included."""
    return re.compile(re.escape(peer.encode()) + rb" - - \[" + CTIME + rb"\] " + status.encode() + b" " +
                      str(count).encode() + b"\r\n")
