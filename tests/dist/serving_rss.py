#!/usr/bin/env python3
"""Measures the serving process of each agent binary given: its resident memory
(VmRSS, and the part of it that is file-backed, RssFile) once it serves, and again after
100 status requests, with the address lookup answered by a fake service. A measurement,
not a test: it prints the figures and checks nothing.

usage: serving_rss.py --host HOST BINARY...
"""

import argparse
import os
import socket
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "pairing"))
from banner_e2e import World, enter_private_network, serving  # noqa: E402
from fake_address_service import FakeProxy, Reply  # noqa: E402


def memory(pid):
    figures = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "RssAnon", "RssFile"):
                figures[name] = int(value.split()[0])
    return figures


def status_request():
    with socket.create_connection(("127.0.0.1", 1323), timeout=5) as s:
        s.sendall(b"GET / HTTP/1.1\r\nHost: agent\r\nConnection: close\r\n\r\n")
        while s.recv(65536):
            pass


def measure(world, binary):
    world.agent = os.path.abspath(binary)
    service = world.service({"/?format=text": Reply(b"192.0.2.1")})
    seen = {}

    def done(_):
        if serving():
            time.sleep(0.5)
            seen["serving"] = memory(world.proc.pid)
            for _ in range(100):
                status_request()
            seen["after 100 requests"] = memory(world.proc.pid)
            return True
        return False

    world.run({"HTTPS_PROXY": FakeProxy(service.port).url}, done, timeout=20, poll=0.05)
    for when, figures in seen.items():
        text = ", ".join(f"{k} {v} KiB" for k, v in figures.items())
        print(f"{binary}: {when}: {text}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()
    enter_private_network()
    with tempfile.TemporaryDirectory(prefix="yuntai-rss-") as directory:
        world = World(None, args.host, directory)
        for binary in args.binaries:
            measure(world, binary)
    return 0


if __name__ == "__main__":
    sys.exit(main())
