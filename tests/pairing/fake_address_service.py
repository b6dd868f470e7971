"""A fake of the public-address service over TLS on loopback, and a forward proxy
that tunnels every CONNECT to it whatever host is named. Both log what they see."""

import gzip
import socket
import ssl
import struct
import threading
import time


class Reply:
    """How the fake answers one path."""

    def __init__(self, body=b"", status=200, headers=None, gzip_body=False, corrupt_gzip=False,
                 cut_short=False, delay=0.0):
        self.body = body
        self.status = status
        self.headers = dict(headers or {})
        self.gzip_body = gzip_body
        self.corrupt_gzip = corrupt_gzip
        self.cut_short = cut_short
        self.delay = delay

    def encode(self):
        body = self.body
        headers = {"Content-Type": "text/plain", **self.headers}
        if self.gzip_body:
            body = gzip.compress(body)
            headers["Content-Encoding"] = "gzip"
        if self.corrupt_gzip:
            body = b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03" + b"\xff" * 24
            headers["Content-Encoding"] = "gzip"
        length = len(body) + (43 if self.cut_short else 0)
        head = f"HTTP/1.1 {self.status} Status\r\nContent-Length: {length}\r\n"
        head += "".join(f"{k}: {v}\r\n" for k, v in headers.items()) + "\r\n"
        # A lone surrogate ("\udc9b") stands for a byte that is no UTF-8 of its own.
        return head.encode("utf-8", "surrogateescape") + body


def redirect(location, status=302):
    return Reply(b"moved\n", status=status, headers={"Location": location})


def _read_head(stream):
    """The request head as (request line, {lower-case name: value}), or None at EOF."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = stream.recv(4096)
        if not chunk:
            return None
        data += chunk
    lines = data.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return lines[0], headers


def _listen():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    return server


def _serve_forever(server, handle):
    def loop():
        while True:
            try:
                conn, _ = server.accept()
            except OSError:
                return
            threading.Thread(target=handle, args=(conn,), daemon=True).start()
    threading.Thread(target=loop, daemon=True).start()


def _reset(conn):
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


class FakeAddressService:
    """TLS server. `replies` maps a request target ("/?format=text") to a Reply;
    `mode` "stall" accepts connections but never starts TLS; "mute" completes TLS and
    reads the request but never answers; "h2" offers only HTTP/2 by ALPN, notes what
    was agreed in `alpn` and hangs up."""

    def __init__(self, certificate, replies, mode="serve"):
        self.replies = replies
        self.mode = mode
        self.requests = []  # (request target, headers) in arrival order
        self.request_seen = threading.Event()
        self.alpn = []
        self.context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        self.context.load_cert_chain(*certificate)
        self.context.set_alpn_protocols(["h2"] if mode == "h2" else ["http/1.1"])
        self.server = _listen()
        self.port = self.server.getsockname()[1]
        _serve_forever(self.server, self._handle)

    def _handle(self, conn):
        if self.mode == "stall":
            time.sleep(60)
            return conn.close()
        try:
            stream = self.context.wrap_socket(conn, server_side=True)
            if self.mode == "h2":
                self.alpn.append(stream.selected_alpn_protocol())
                return stream.close()
            if self.mode == "mute":
                self._note(_read_head(stream))
                time.sleep(300)
                return stream.close()
            while self._answer_one(stream):
                pass
            stream.close()
        except (OSError, ssl.SSLError):
            conn.close()

    def _note(self, head):
        """Logs a request head; returns its target."""
        target = head[0].split(" ")[1]
        self.requests.append((target, head[1]))
        self.request_seen.set()
        return target

    def _answer_one(self, stream):
        head = _read_head(stream)
        if head is None:
            return False
        target = self._note(head)
        reply = self.replies.get(target, Reply(b"not found", status=404))
        time.sleep(reply.delay)
        stream.sendall(reply.encode())
        if reply.cut_short:
            stream.unwrap()
            return False
        return True


class FakeProxy:
    """Forward proxy. CONNECT is tunnelled to `upstream_port` on loopback (or refused
    with 403 when `refuse`); a plain-http request in absolute form is answered with
    `plain_reply`. `seen` logs each request line."""

    def __init__(self, upstream_port, refuse=False, plain_reply=None, reset_tunnel=False, stall=False):
        self.upstream_port = upstream_port
        self.stall = stall
        self.refuse = refuse
        self.reset_tunnel = reset_tunnel
        self.plain_reply = plain_reply
        self.seen = []
        self.server = _listen()
        self.port = self.server.getsockname()[1]
        self.url = f"http://127.0.0.1:{self.port}"
        _serve_forever(self.server, self._handle)

    def _handle(self, conn):
        head = _read_head(conn)
        if head is None:
            return conn.close()
        self.seen.append(head[0])
        method = head[0].split(" ")[0]
        if method != "CONNECT":
            reply = self.plain_reply or Reply(b"no plain reply", status=502)
            conn.sendall(reply.encode())
            return conn.close()
        if self.stall:
            time.sleep(60)
            return conn.close()
        if self.refuse:
            conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return conn.close()
        if self.reset_tunnel:
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            conn.recv(1)
            return _reset(conn)
        upstream = socket.create_connection(("127.0.0.1", self.upstream_port))
        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        threading.Thread(target=_pump, args=(upstream, conn), daemon=True).start()
        _pump(conn, upstream)


def _pump(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    for s in (sink, source):
        try:
            s.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def closed_port():
    """A loopback port with nothing listening on it."""
    s = _listen()
    port = s.getsockname()[1]
    s.close()
    return port
