"""Test PKI made at test time with the openssl command: a trusted CA, an untrusted
one, and server certificates for the address service's host."""

import os
import subprocess


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def _make_ca(directory, name):
    _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.pem", "-days", "2",
             "-subj", f"/CN=yuntai {name}",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=directory)


def _make_server(directory, name, ca, dns_names):
    _openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", f"/CN={dns_names[0]}",
             cwd=directory)
    with open(os.path.join(directory, f"{name}.ext"), "w") as ext:
        ext.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
        ext.write("subjectAltName=" + ",".join(f"DNS:{n}" for n in dns_names) + "\n")
    _openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.pem", "-CAkey", f"{ca}.key",
             "-CAcreateserial", "-out", f"{name}.pem", "-days", "2", "-extfile", f"{name}.ext",
             cwd=directory)


class TestPki:
    """Paths of the PEM files: `ca` is the CA a test trusts; each server pair is
    (certificate, key)."""

    def __init__(self, directory, host, other_host):
        self.directory = directory
        _make_ca(directory, "ca")
        _make_ca(directory, "rogue-ca")
        _make_server(directory, "server", "ca", [host, other_host])
        _make_server(directory, "wrong-host", "ca", ["wrong.yuntai.test"])
        _make_server(directory, "untrusted", "rogue-ca", [host])
        self.ca = self.path("ca.pem")
        self.server = (self.path("server.pem"), self.path("server.key"))
        self.wrong_host = (self.path("wrong-host.pem"), self.path("wrong-host.key"))
        self.untrusted = (self.path("untrusted.pem"), self.path("untrusted.key"))

    def path(self, name):
        return os.path.join(self.directory, name)
