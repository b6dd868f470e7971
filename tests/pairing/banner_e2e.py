#!/usr/bin/env python3
"""End-to-end tests of the pairing banner: the real agent binary, run inside a private
network namespace, asks a fake address service on loopback through a CONNECT proxy
named by HTTPS_PROXY, trusting a test CA given by SSL_CERT_FILE.

usage: banner_e2e.py --agent PATH --pair PATH --host HOST --case NAME
       banner_e2e.py --list    (the names of the cases, one a line)

The yuntai-pair cases run that command the same way.
"""

import argparse
import base64
import ctypes
import gzip
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_address_service import FakeAddressService, FakeProxy, Reply, closed_port, redirect  # noqa: E402
from fake_certificates import TestPki  # noqa: E402

OTHER_HOST = "redirect.yuntai.test"
HEAD = ["欢迎使用服务器监控脚本", "------------------稍等片刻-----------------", "获取公网IP"]
BANNER_MARKERS = ["你的外部IP地址是".encode(), "绑定ID".encode(), "█".encode(), "无法".encode(), "生成".encode()]
# The QR block's last line (all quiet zone) and the empty line after it.
QR_END = re.compile(rb"\n(?:\xe2\x96\x80)+\n\n")
NO_ADDRESS = "answer is no IPv4 or IPv6 address: "


class CheckFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CheckFailed(message)


def lines(*texts):
    return "".join(t + "\n" for t in texts).encode()


class World:
    """The PKI, the agent and the environment every case starts from."""

    def __init__(self, agent, pair, host, directory):
        self.agent = agent
        self.pair = pair
        self.host = host
        self.directory = directory
        self.pki = TestPki(directory, host, OTHER_HOST)
        self.empty_dir = os.path.join(directory, "no-certificates")
        os.mkdir(self.empty_dir)
        self.url = f"https://{host}/?format=text"

    def service(self, replies, certificate=None, mode="serve"):
        return FakeAddressService(certificate or self.pki.server, replies, mode)

    def environment(self, env):
        return {"PATH": "/usr/bin:/bin", "SSL_CERT_FILE": self.pki.ca, "SSL_CERT_DIR": self.empty_dir, **env}

    def run(self, env, done, timeout=30.0, poll=None, command=None):
        """Runs the agent (or `command`) until `done(output)` holds or it exits; returns
        (output, exit status or None when it was still running and had to be killed)."""
        proc = subprocess.Popen(command or [self.agent], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                env=self.environment(env))
        self.proc = proc  # for `done` to look at the running agent
        status = None
        try:
            out = b""
            deadline = time.monotonic() + timeout
            eof = False
            while not eof and not done(out) and time.monotonic() < deadline:
                wait = deadline - time.monotonic()
                eof, out = _read_some(proc.stdout, out, min(wait, poll) if poll else wait)
            # Whatever follows soon after, to see that nothing more of the banner comes.
            grace = time.monotonic() + 0.3
            while not eof and time.monotonic() < grace:
                eof, out = _read_some(proc.stdout, out, grace - time.monotonic())
            try:
                # Output closed: the agent has ended or is about to.
                status = proc.wait(timeout=5) if eof else proc.poll()
            except subprocess.TimeoutExpired:
                status = None
        finally:
            # Also when a check in `done` failed: no agent outlives its case.
            if status is None:
                proc.send_signal(signal.SIGKILL)
            proc.wait()
            proc.stdout.close()
        return out, status


def _read_some(pipe, out, wait):
    ready, _, _ = select.select([pipe], [], [], max(wait, 0))
    if not ready:
        return False, out
    chunk = os.read(pipe.fileno(), 65536)
    return not chunk, out + chunk


def code_lines(url_address):
    """The lines after the address line, up to the QR block, and the binding ID."""
    binding_id = base64.b64encode(b"http://" + url_address + b":1323/")
    head = lines("服务器端口号 1323") + "绑定ID ".encode() + binding_id + b"\n"
    head += lines("", "", "请使用微信小程序 青岫云台 扫描下方二维码 添加服务器", "", "")
    return head, binding_id


def expect_banner(world, env, address, command=None, url_address=None):
    """A full banner for `address`, with a QR block that decodes to the binding ID of
    `url_address` (by default the address itself)."""
    code, binding_id = code_lines(url_address or address)
    head = lines(*HEAD) + "你的外部IP地址是： ".encode() + address + b"\n" + code
    out, _ = world.run(env, lambda o: o.startswith(head) and QR_END.search(o, len(head)), command=command)
    check_code(out, head, binding_id)
    return out


def check_code(out, head, binding_id):
    """`out` is `head`, a QR block of `binding_id` and nothing more of the banner."""
    check(out.startswith(head), f"banner head differs:\n{out[:len(head) + 200]!r}\nexpected\n{head!r}")
    end = QR_END.search(out, len(head))
    check(end is not None, f"no complete QR block:\n{out!r}")
    block = out[len(head):end.end() - 1]
    check_qr_block(block, binding_id)
    check_no_banner_text(out[end.end():])


def check_qr_block(block, binding_id):
    rows = block.decode().split("\n")[:-1]
    width = len(rows[0])
    check(width % 2 == 1 and len(rows) == (width + 1) // 2, f"block of {len(rows)} lines of {width}")
    check(all(len(r) == width and set(r) <= set("█▀▄ ") for r in rows), "block has other characters")
    check(rows[0] == rows[1] == "█" * width and rows[-1] == "▀" * width, "quiet zone missing")
    decoded = zbar_decode(rows)
    check(decoded == binding_id, f"QR decodes to {decoded!r}, expected {binding_id!r}")


def zbar_decode(rows):
    """The block turned back into modules (ink = light) and read by zbarimg."""
    upper = {"█": (1, 1), "▀": (1, 0), "▄": (0, 1), " ": (0, 0)}
    modules = []
    for row in rows:
        modules.append([upper[c][0] for c in row])
        modules.append([upper[c][1] for c in row])
    scale = 8
    width = len(rows[0]) * scale
    pixels = bytearray()
    for module_row in modules[:-1]:
        line = bytes(255 if light else 0 for light in module_row for _ in range(scale))
        pixels += line * scale
    path = tempfile.mktemp(suffix=".pgm")
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (width, len(pixels) // width) + pixels)
    result = subprocess.run(["zbarimg", "--quiet", "--raw", path], capture_output=True)
    os.unlink(path)
    return result.stdout.rstrip(b"\n")


def check_no_banner_text(tail):
    check(not any(m in tail for m in BANNER_MARKERS), f"more banner output follows:\n{tail!r}")


def expect_failure(world, env, pattern, timeout=45.0, command=None):
    """Exactly the three opening lines and one failure line matching `pattern`."""
    head = lines(*HEAD)
    out, _ = world.run(env, lambda o: o.startswith(head) and o.count(b"\n") >= 4, timeout, command=command)
    return check_failure_output(out, pattern)


def check_failure_output(out, pattern):
    head = lines(*HEAD)
    check(out.startswith(head), f"opening lines differ:\n{out!r}")
    # A quoted body may hold stray bytes that are no UTF-8; only controls are escaped.
    error_bytes = out[len(head):].split(b"\n", 1)[0]
    error_line = error_bytes.decode(errors="replace")
    print(error_line)
    check(re.fullmatch(pattern, error_line) is not None,
          f"failure line {error_line!r} does not match {pattern!r}")
    check_no_banner_text(out[len(head) + len(error_bytes) + 1:])
    return error_line


def get_error(world, cause, url=None):
    return "无法获取IP地址： " + re.escape(f'Get "{url or world.url}": ') + cause


# --- the cases -------------------------------------------------------------------

def case_success(world):
    service = world.service({"/?format=text": Reply(b"1.2.3.4")})
    proxy = FakeProxy(service.port)
    expect_banner(world, {"HTTPS_PROXY": proxy.url}, b"1.2.3.4")
    check(proxy.seen == [f"CONNECT {world.host}:443 HTTP/1.1"], f"proxy saw {proxy.seen}")
    check(len(service.requests) == 1, f"requests: {service.requests}")
    target, headers = service.requests[0]
    check(target == "/?format=text", target)
    check(headers.get("host") == world.host, headers)
    check(headers.get("accept-encoding") == "gzip", headers)
    # Only Host, User-Agent and Accept-Encoding: libcurl's own "Accept: */*" is dropped.
    check(sorted(headers) == ["accept-encoding", "host", "user-agent"], headers)
    check(headers.get("user-agent", "").startswith("yuntai-agent/"), headers)
    # The longest dotted address still gives a version-3 symbol: 19 lines.
    service.replies["/?format=text"] = Reply(b"123.123.123.123")
    out = expect_banner(world, {"HTTPS_PROXY": proxy.url}, b"123.123.123.123")
    check(out.count("█".encode()) > 0 and out.split(b"\n")[11:30][-1] == "▀".encode() * 37, "not 19x37")


def case_gzip(world):
    service = world.service({"/?format=text": Reply(b"5.6.7.8", gzip_body=True)})
    expect_banner(world, {"HTTPS_PROXY": FakeProxy(service.port).url}, b"5.6.7.8")
    # A lone gzip coding, named in any case, is undone, every member of it.
    two_members = gzip.compress(b"203.0.") + gzip.compress(b"113.7")
    for coding, body in [("gzip", two_members), ("GZip", gzip.compress(b"5.6.7.8")),
                         ("x-gzip", gzip.compress(b"5.6.7.8"))]:
        print(f"Content-Encoding: {coding}")
        service = world.service({"/?format=text": Reply(body, headers={"Content-Encoding": coding})})
        address = b"203.0.113.7" if body == two_members else b"5.6.7.8"
        expect_banner(world, {"HTTPS_PROXY": FakeProxy(service.port).url}, address)


def case_other_codings_left_as_they_came(world):
    """Any coding but a lone gzip is left as it came, so the body is no address: a
    failed lookup that quotes the start of it, its control characters escaped."""
    quoted = re.escape(NO_ADDRESS) + r'"[^\x00-\x1f\x7f]*"( and \d+ bytes more)?'
    for coding, body, cause in [("br", b"\x8b\x03\x80" + b"5.6.7.8" + b"\x03",
                                 re.escape(NO_ADDRESS + r'"\x8B\x03\x805.6.7.8\x03"')),
                                ("deflate", zlib.compress(b"5.6.7.8"), quoted),
                                ("gzip, gzip", gzip.compress(gzip.compress(b"5.6.7.8")), quoted)]:
        print(f"Content-Encoding: {coding}")
        service = world.service({"/?format=text": Reply(body, headers={"Content-Encoding": coding})})
        expect_failure(world, {"HTTPS_PROXY": FakeProxy(service.port).url}, get_error(world, cause))


def case_certificate_directories(world):
    ca_dir = os.path.join(world.directory, "ca-dir")
    os.mkdir(ca_dir)
    shutil.copy(world.pki.ca, os.path.join(ca_dir, "test-ca.pem"))
    service = world.service({"/?format=text": Reply(b"10.0.0.1")})
    env = {"HTTPS_PROXY": FakeProxy(service.port).url, "SSL_CERT_FILE": world.pki.path("missing.pem"),
           "SSL_CERT_DIR": f"{world.empty_dir}:{ca_dir}"}
    expect_banner(world, env, b"10.0.0.1")


def case_answers_that_are_no_address(world):
    """Only one address answered with a 2xx status is the address; an error page, a
    page, nothing or too much is a failed lookup that says why, draws no code, and the
    status service starts all the same."""
    page = b"<html><body>503 Service Unavailable</body></html>"
    for reply, cause in [
        (Reply(page, status=503), "answer with status 503"),
        (Reply(b"1.2.3.4", status=404), "answer with status 404"),
        (Reply(b"<html>"), NO_ADDRESS + '"<html>"'),
        (Reply(b"", status=204), NO_ADDRESS + '""'),
        (Reply(b"1.2.3.4\n5.6.7.8\n"), NO_ADDRESS + r'"1.2.3.4\x0A5.6.7.8"'),
        (Reply(b"a" * 3000), NO_ADDRESS + '"' + "a" * 64 + '" and 2936 bytes more'),
    ]:
        print(reply.status, reply.body[:40])
        service = world.service({"/?format=text": reply})
        expect_failure_then_serving(world, {"HTTPS_PROXY": FakeProxy(service.port).url},
                                    get_error(world, re.escape(cause)))


def case_address_with_white_space(world):
    """The address is the body without the white space around it; an IPv6 address goes
    into the URL in brackets."""
    for body, address, url_address in [(b"1.2.3.4\n", b"1.2.3.4", b"1.2.3.4"),
                                       (b" 198.51.100.4\r\n", b"198.51.100.4", b"198.51.100.4"),
                                       (b"2001:db8::7\n", b"2001:db8::7", b"[2001:db8::7]")]:
        service = world.service({"/?format=text": Reply(body)})
        expect_banner(world, {"HTTPS_PROXY": FakeProxy(service.port).url}, address, url_address=url_address)


def case_read_failures(world):
    member = gzip.compress(b"203.0.113.7")
    gzip_coded = {"Content-Encoding": "gzip"}
    for reply, cause in [(Reply(b"1.2.3.4", cut_short=True), "transfer closed with 43 bytes remaining to read"),
                         (Reply(b"", corrupt_gzip=True), "gzip: invalid data"),
                         (Reply(member[:15], headers=gzip_coded), "gzip: unexpected end of stream"),
                         (Reply(member[:-8], headers=gzip_coded), "gzip: unexpected end of stream"),
                         (Reply(member + b"junk", headers=gzip_coded), "gzip: invalid data"),
                         (Reply(b"x" * (1 << 20) + b"y"), "response body larger than 1048576 bytes"),
                         (Reply(b"x" * (1 << 20) + b"y", gzip_body=True), "response body larger than 1048576 bytes")]:
        service = world.service({"/?format=text": reply})
        expect_failure(world, {"HTTPS_PROXY": FakeProxy(service.port).url}, "无法读取响应： " + cause)


def case_request_failures(world):
    port = closed_port()
    expect_failure(world, {"HTTPS_PROXY": f"http://127.0.0.1:{port}"},
                   get_error(world, rf"Failed to connect to 127\.0\.0\.1 port {port} after \d+ ms: "
                                    r"Couldn't connect to server"))
    expect_failure(world, {}, get_error(world, re.escape(f"Could not resolve host: {world.host}")))
    expect_failure(world, {"HTTPS_PROXY": FakeProxy(closed_port(), reset_tunnel=True).url},
                   get_error(world, ".*reset by peer.*"))
    service = world.service({}, certificate=world.pki.untrusted)
    expect_failure(world, {"HTTPS_PROXY": FakeProxy(service.port).url},
                   get_error(world, "SSL certificate problem: unable to get local issuer certificate"))
    service = world.service({}, certificate=world.pki.wrong_host)
    expect_failure(world, {"HTTPS_PROXY": FakeProxy(service.port).url},
                   get_error(world, re.escape("SSL: no alternative certificate subject name matches "
                                              f"target host name '{world.host}'")))
    proxy = FakeProxy(closed_port(), refuse=True)
    expect_failure(world, {"HTTPS_PROXY": proxy.url}, get_error(world, "CONNECT tunnel failed, response 403"))


def case_handshake_timeout(world):
    service = world.service({}, mode="stall")
    started = time.monotonic()
    expect_failure(world, {"HTTPS_PROXY": FakeProxy(service.port).url},
                   get_error(world, "SSL connection timeout"))
    elapsed = time.monotonic() - started
    check(9.5 < elapsed < 15, f"gave up after {elapsed:.1f} s")


def case_setup_timeout(world):
    # A proxy that never answers CONNECT keeps the connection in set-up.
    started = time.monotonic()
    expect_failure(world, {"HTTPS_PROXY": FakeProxy(closed_port(), stall=True).url},
                   get_error(world, "Connection timed out after 30000 milliseconds"))
    elapsed = time.monotonic() - started
    check(29.5 < elapsed < 36, f"gave up after {elapsed:.1f} s")


def case_http2_offered(world):
    service = world.service({}, mode="h2")
    expect_failure(world, {"HTTPS_PROXY": FakeProxy(service.port).url}, get_error(world, ".+"))
    check(service.alpn == ["h2"], f"ALPN agreed: {service.alpn}")


def case_redirects(world):
    replies = {
        "/?format=text": redirect("/a"),
        "/a": redirect(f"https://{world.host}/b/c?x=1", 301),
        "/b/c?x=1": redirect("../d", 307),
        "/d": redirect(f"//{OTHER_HOST}/e", 308),
        "/e": redirect("?f", 303),
        "/e?f": Reply(b"7.7.7.7"),
    }
    service = world.service(replies)
    proxy = FakeProxy(service.port)
    expect_banner(world, {"HTTPS_PROXY": proxy.url}, b"7.7.7.7")
    targets = [t for t, _ in service.requests]
    check(targets == ["/?format=text", "/a", "/b/c?x=1", "/d", "/e", "/e?f"], targets)
    hosts = [h["host"] for _, h in service.requests]
    check(hosts == [world.host] * 4 + [OTHER_HOST] * 2, hosts)
    check(f"CONNECT {OTHER_HOST}:443 HTTP/1.1" in proxy.seen, proxy.seen)


def case_redirect_location_escaped(world):
    """A Location that cannot be followed is quoted in the error line with its control
    characters escaped: the server cannot clear the screen or retitle the window, nor
    use the C1 controls, as UTF-8 characters or as lone bytes (here "\\udc9b")."""
    for location, escaped in [("gopher://x/\x1b[2J\x1b]0;owned\x07", r"gopher://x/\x1B[2J\x1B]0;owned\x07"),
                              ("gopher://x/\u009b2J\u0085", r"gopher://x/\xC2\x9B2J\xC2\x85"),
                              ("gopher://x/\udc9b?25l", r"gopher://x/\x9B?25l")]:
        service = world.service({"/?format=text": redirect(location)})
        line = expect_failure(world, {"HTTPS_PROXY": FakeProxy(service.port).url},
                              get_error(world, re.escape(f'bad redirect location "{escaped}"')))
        check(not any(c in line for c in "\x1b\x07\u009b\u0085"), f"raw control characters in {line!r}")


def case_redirect_limit(world):
    # Ten requests may be made: nine redirects are followed, a tenth is not.
    chain = {"/?format=text": redirect("/r1"), **{f"/r{i}": redirect(f"/r{i + 1}") for i in range(1, 20)}}
    chain["/r9"] = Reply(b"9.9.9.9")
    service = world.service(chain)
    expect_banner(world, {"HTTPS_PROXY": FakeProxy(service.port).url}, b"9.9.9.9")
    check(len(service.requests) == 10, f"{len(service.requests)} requests")
    chain["/r9"] = redirect("/r10")
    service = world.service(chain)
    expect_failure(world, {"HTTPS_PROXY": FakeProxy(service.port).url},
                   get_error(world, "stopped after 10 redirects", f"https://{world.host}/r10"))
    check(len(service.requests) == 10, f"{len(service.requests)} requests")


def case_proxy_precedence(world):
    service = world.service({"/?format=text": Reply(b"4.4.4.4")})
    upper, lower = FakeProxy(service.port), FakeProxy(service.port)
    direct = get_error(world, re.escape(f"Could not resolve host: {world.host}"))
    for env, used, proxied in [
        ({"HTTPS_PROXY": upper.url, "https_proxy": lower.url}, upper, True),
        ({"HTTPS_PROXY": "", "https_proxy": lower.url}, lower, True),
        ({"https_proxy": lower.url}, lower, True),
        ({"HTTPS_PROXY": upper.url, "NO_PROXY": f"example.org, .{world.host.split('.', 1)[-1]}"}, None, False),
        ({"HTTPS_PROXY": upper.url, "NO_PROXY": "", "no_proxy": world.host}, None, False),
        ({"HTTPS_PROXY": upper.url, "NO_PROXY": "example.org", "no_proxy": world.host}, upper, True),
        ({"HTTPS_PROXY": upper.url, "NO_PROXY": f"{world.host}:8443"}, upper, True),
        ({"HTTP_PROXY": upper.url, "http_proxy": lower.url}, None, False),
    ]:
        before = (len(upper.seen), len(lower.seen))
        if proxied:
            expect_banner(world, env, b"4.4.4.4")
        else:
            expect_failure(world, env, direct)
        grew = (len(upper.seen) > before[0], len(lower.seen) > before[1])
        check(grew == (used is upper, used is lower), f"{env}: proxies used {grew}")


def case_http_proxy_after_redirect(world):
    plain_url = f"http://{world.host}/plain"
    service = world.service({"/?format=text": redirect(plain_url)})
    tunnel = FakeProxy(service.port)
    plain = FakeProxy(closed_port(), plain_reply=Reply(b"8.8.4.4"))
    env = {"HTTPS_PROXY": tunnel.url, "HTTP_PROXY": plain.url}
    expect_banner(world, env, b"8.8.4.4")
    check(plain.seen == [f"GET {plain_url} HTTP/1.1"], plain.seen)
    expect_failure(world, {**env, "REQUEST_METHOD": "GET"},
                   get_error(world, "refusing .*HTTP_PROXY.*REQUEST_METHOD.*", plain_url))
    check(len(plain.seen) == 1, plain.seen)


def case_port_closed_while_waiting(world):
    # The answer is held back well beyond the wait below, so a slow start of the
    # agent on a loaded machine still finds the request pending when it probes.
    service = world.service({"/?format=text": Reply(b"1.2.3.4", delay=30.0)})
    env = {"HTTPS_PROXY": FakeProxy(service.port).url}
    refused = []

    def probe_once_asked(out):
        if not refused and service.request_seen.is_set():
            try:
                socket.create_connection(("127.0.0.1", 1323), timeout=1).close()
                refused.append(False)
            except ConnectionRefusedError:
                refused.append(True)
        return bool(refused)

    world.run(env, probe_once_asked, timeout=20, poll=0.05)
    check(refused == [True], f"port 1323 while the answer was delayed: refused={refused}")


def serving():
    """True once port 1323 takes connections."""
    try:
        socket.create_connection(("127.0.0.1", 1323), timeout=1).close()
        return True
    except OSError:
        return False


def expect_failure_then_serving(world, env, pattern, meanwhile=lambda out: None, timeout=30.0):
    """The opening lines, one failure line matching `pattern`, and then the status
    service takes connections. `meanwhile(out)` runs while the agent is watched."""
    served = []

    def done(out):
        meanwhile(out)
        if out.count(b"\n") >= 4 and serving():
            served.append(True)
        return bool(served)

    out, _ = world.run(env, done, timeout=timeout, poll=0.05)
    check_failure_output(out, pattern)
    check(served, "the status service did not start")


def lookup_processes(agent_pid):
    with open(f"/proc/{agent_pid}/task/{agent_pid}/children") as f:
        return [int(pid) for pid in f.read().split()]


def case_library_missing(world):
    """libcurl cannot be loaded: the lookup fails with the loader's words, serving starts."""
    libraries = os.path.join(world.directory, "broken-libraries")
    os.mkdir(libraries)
    with open(os.path.join(libraries, "libcurl.so.4"), "wb") as f:
        f.write(b"not a shared object")
    service = world.service({"/?format=text": Reply(b"1.2.3.4")})
    env = {"HTTPS_PROXY": FakeProxy(service.port).url, "LD_LIBRARY_PATH": libraries}
    expect_failure_then_serving(world, env, get_error(world, r"cannot load libcurl\.so\.4: .*libcurl\.so\.4: .+"))
    check(service.requests == [], f"requests: {service.requests}")


def case_lookup_killed(world):
    """The lookup process dies while waiting for the answer: a failed request, and the
    status service starts all the same."""
    service = world.service({"/?format=text": Reply(b"1.2.3.4", delay=3.0)})
    killed = []

    def kill_lookup(out):
        if not killed and service.request_seen.is_set():
            children = lookup_processes(world.proc.pid)
            check(len(children) == 1, f"lookup processes: {children}")
            # Forking is only safe while the agent has a single thread.
            threads = os.listdir(f"/proc/{world.proc.pid}/task")
            check(len(threads) == 1, f"the agent has {len(threads)} threads while it looks up")
            os.kill(children[0], signal.SIGKILL)
            killed.append(children[0])

    expect_failure_then_serving(world, {"HTTPS_PROXY": FakeProxy(service.port).url},
                                get_error(world, "address lookup ended by signal 9"), kill_lookup)
    check(killed, "no lookup process was seen")


def case_lookup_bound(world):
    """An address service that takes the request and never answers: the whole lookup
    is bounded, so the status service starts after the bound, with one failure line.
    The real bound, not a shorter one for the test: a minute, run beside other cases."""
    service = world.service({}, mode="mute")
    started = time.monotonic()
    closed_meanwhile = []

    def probe_while_waiting(out):
        if not closed_meanwhile and service.request_seen.is_set():
            closed_meanwhile.append(not serving())

    expect_failure_then_serving(world, {"HTTPS_PROXY": FakeProxy(service.port).url},
                                get_error(world, "address lookup timed out after 60000 milliseconds"),
                                probe_while_waiting, timeout=90.0)
    elapsed = time.monotonic() - started
    check(closed_meanwhile == [True], f"port 1323 while the answer was awaited: closed={closed_meanwhile}")
    check(59.5 < elapsed < 70, f"served after {elapsed:.1f} s")
    check(len(service.requests) == 1, f"requests: {service.requests}")


def case_ready_once_listening(world):
    """Under a service manager (NOTIFY_SOCKET set) the agent sends READY=1 once it
    listens, after the banner and its slow lookup, and only once."""
    path = os.path.join(world.directory, "notify")
    manager = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    manager.bind(path)
    manager.setblocking(False)
    service = world.service({"/?format=text": Reply(b"1.2.3.4", delay=2.0)})
    seen = {"early": [], "ready": []}

    def watch(out):
        try:
            message = manager.recv(64)
        except BlockingIOError:
            message = None
        if message is not None:
            seen["ready"].append((message, serving(), b"http server started on" in out))
        elif service.request_seen.is_set() and not seen["ready"] and not seen["early"]:
            seen["early"].append(serving())
        return len(seen["ready"]) > 0

    out, _ = world.run({"HTTPS_PROXY": FakeProxy(service.port).url, "NOTIFY_SOCKET": path}, watch,
                       timeout=20, poll=0.05)
    check(out.startswith(lines(*HEAD) + "你的外部IP地址是： 1.2.3.4\n".encode()), f"banner differs:\n{out[:300]!r}")
    check(seen["early"] == [False], f"while looking up: serving={seen['early']}")
    check(seen["ready"] == [(b"READY=1", True, True)], f"notifications (message, serving, listening line): {seen['ready']}")
    time.sleep(0.2)
    try:
        extra = manager.recv(64)
    except BlockingIOError:
        extra = None
    check(extra is None, f"a second notification: {extra!r}")


def case_serving_without_libcurl(world):
    """After a successful lookup the serving agent has no lookup process and maps
    neither libcurl, nor a TLS library, nor zlib."""
    service = world.service({"/?format=text": Reply(b"1.2.3.4")})
    seen = {}

    def look_at_agent(out):
        if "maps" not in seen and serving():
            with open(f"/proc/{world.proc.pid}/maps") as f:
                seen["maps"] = f.read()
            seen["children"] = lookup_processes(world.proc.pid)
        return False

    out, _ = world.run({"HTTPS_PROXY": FakeProxy(service.port).url}, look_at_agent, timeout=3.0, poll=0.05)
    check(out.startswith(lines(*HEAD) + "你的外部IP地址是： 1.2.3.4\n".encode()), f"banner differs:\n{out[:300]!r}")
    check("maps" in seen, "the status service did not start")
    mapped = [name for name in ("libcurl", "libssl", "libcrypto", "libgnutls", "libnghttp2", "libz.")
              if name in seen["maps"]]
    check(mapped == [], f"the serving agent maps {mapped}")
    check(seen["children"] == [], f"lookup processes left: {seen['children']}")


def run_pair(world, env, arguments, timeout=30.0):
    """yuntai-pair to its end: (standard output, standard error, exit status)."""
    result = subprocess.run([world.pair, *arguments], capture_output=True, stdin=subprocess.DEVNULL,
                            env=world.environment(env), timeout=timeout)
    return result.stdout, result.stderr, result.returncode


def case_pair_looks_up(world):
    """With no argument, yuntai-pair prints the agent's banner byte for byte, from the
    same lookup, and ends without serving: 0 when the code was drawn, 1 after a
    failed lookup with the agent's failure line."""
    service = world.service({"/?format=text": Reply(b"203.0.113.9")})
    proxy = FakeProxy(service.port)
    agent_out = expect_banner(world, {"HTTPS_PROXY": proxy.url}, b"203.0.113.9")
    agent_banner = agent_out[:QR_END.search(agent_out).end()]
    out, err, status = run_pair(world, {"HTTPS_PROXY": proxy.url}, [])
    check(out == agent_banner, f"yuntai-pair's banner differs from the agent's:\n{out!r}\n{agent_banner!r}")
    check((err, status) == (b"", 0), f"standard error {err!r}, exit status {status}")
    check(len(service.requests) == 2, f"requests: {service.requests}")
    check(not serving(), "port 1323 is open")
    service.replies["/?format=text"] = Reply(b"<html>busy</html>", status=503)
    for env, cause in [({}, f"Could not resolve host: {world.host}"),
                       ({"HTTPS_PROXY": proxy.url}, "answer with status 503")]:
        out, err, status = run_pair(world, env, [])
        check_failure_output(out, get_error(world, re.escape(cause)))
        check((err, status) == (b"", 1), f"standard error {err!r}, exit status {status}")


def case_pair_given_address(world):
    """With an address, no lookup: the address, port, binding ID and a QR code that
    decodes to it; an IPv6 address goes into the URL in brackets."""
    proxy = FakeProxy(closed_port())
    for address, url_address in [(b"192.0.2.10", b"192.0.2.10"), (b"2001:db8::1", b"[2001:db8::1]"),
                                 (b"monitor-1.example.org", b"monitor-1.example.org")]:
        print(address.decode())
        out, err, status = run_pair(world, {"HTTPS_PROXY": proxy.url}, [address])
        code, binding_id = code_lines(url_address)
        check_code(out, "服务器地址： ".encode() + address + b"\n" + code, binding_id)
        check((err, status) == (b"", 0), f"standard error {err!r}, exit status {status}")
    check(proxy.seen == [], f"a lookup was made: {proxy.seen}")
    check(not serving(), "port 1323 is open")


def case_pair_bad_arguments(world):
    """Anything but one address or host name: why and the usage line on standard
    error, nothing on standard output, exit status 2."""
    usage = b"usage: yuntai-pair [ADDRESS]\n"
    for arguments, why in [
        ([b"192.0.2.300"], rb'not an IPv4 or IPv6 address or a host name: "192.0.2.300"'),
        ([b"a b"], rb'not an IPv4 or IPv6 address or a host name: "a b"'),
        ([b""], rb'not an IPv4 or IPv6 address or a host name: ""'),
        ([b"x\x1b]0;owned\x07"], rb'not an IPv4 or IPv6 address or a host name: "x\x1B]0;owned\x07"'),
        ([b"x\xc2\x9b"], rb'not an IPv4 or IPv6 address or a host name: "x\xC2\x9B"'),
        ([b"http://192.0.2.10:1323/"], rb'not an IPv4 or IPv6 address or a host name: "http://192.0.2.10:1323/"'),
        ([b"a" * 254], b"address longer than 253 characters"),
        ([b"192.0.2.10", b"192.0.2.11"], b"one address at most"),
    ]:
        print(arguments)
        out, err, status = run_pair(world, {}, arguments)
        check(out == b"", f"standard output {out!r}")
        check(err == b"yuntai-pair: " + why + b"\n" + usage, f"standard error {err!r}")
        check(status == 2, f"exit status {status}")
    out, err, status = run_pair(world, {}, [b"--help"])
    check((out, err, status) == (usage, b"", 0), f"--help: {out!r} {err!r} {status}")


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}

CLONE_NEWNET = 0x40000000
CLONE_NEWUSER = 0x10000000


def _unshare(flags):
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(flags) != 0:
        number = ctypes.get_errno()
        raise OSError(number, f"unshare: {os.strerror(number)}")


def _write(path, text):
    with open(path, "w") as f:
        f.write(text)


def enter_private_network():
    """A network namespace of this process's own with loopback up, so that the agent's
    port 1323 meets no other agent. Root gets a plain one; without the right to make
    it, a user namespace grants it, mapping the caller to root inside. Call it while
    the process has a single thread."""
    try:
        _unshare(CLONE_NEWNET)
    except OSError:
        uid, gid = os.getuid(), os.getgid()
        _unshare(CLONE_NEWUSER | CLONE_NEWNET)
        try:
            _write("/proc/self/setgroups", "deny")
        except OSError:
            pass  # older kernels have no setgroups file; the gid map then works without
        _write("/proc/self/uid_map", f"0 {uid} 1\n")
        _write("/proc/self/gid_map", f"0 {gid} 1\n")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true", help="print the names of the cases and end")
    parser.add_argument("--agent")
    parser.add_argument("--pair")
    parser.add_argument("--host")
    parser.add_argument("--case", choices=sorted(CASES))
    args = parser.parse_args()
    if args.list:
        print("\n".join(CASES))
        return 0
    if not (args.agent and args.pair and args.host and args.case):
        parser.error("--agent, --pair, --host and --case are needed to run a case")
    enter_private_network()
    with tempfile.TemporaryDirectory(prefix="yuntai-banner-") as directory:
        world = World(os.path.abspath(args.agent), os.path.abspath(args.pair), args.host, directory)
        try:
            CASES[args.case](world)
        except CheckFailed as failure:
            print(f"FAIL {args.case}: {failure}")
            return 1
    print(f"ok {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
