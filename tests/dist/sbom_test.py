"""packaging/static/sbom on small fixtures: an arm64 package and an arm64 image beside
a cross-build root whose Boost differs from this machine's, so the documents must take
each component's version and architecture from the side that built the artefact."""

import hashlib
import io
import json
import os
import subprocess
import tarfile
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SBOM = os.path.join(TOP, "packaging", "static", "sbom")
BOOST = "1.81.0-5+cross1"  # no machine's own
COMPONENTS = """yuntai-agent 1.0
architecture arm64
libc.a: libc6-dev:arm64 2.36-9+deb12u15 (Debian source glibc), /usr/lib/aarch64-linux-gnu/libc.a
tini-static: tini:arm64 0.19.0-1+b3 (Debian source tini), /usr/bin/tini-static
ca-certificates.crt: ca-certificates:all 20250419~deb12u2 (Debian source ca-certificates), /etc/ssl/certs/ca-certificates.crt
"""


def add(tar, name, data):
    member = tarfile.TarInfo(name)
    member.size = len(data)
    tar.addfile(member, io.BytesIO(data))


def oci_archive(path, components):
    """An OCI layout of one image whose one layer holds the components record."""
    blobs = {}

    def put(data):
        digest = "sha256:" + hashlib.sha256(data).hexdigest()
        blobs[digest] = data
        return {"digest": digest, "size": len(data)}

    layer = io.BytesIO()
    with tarfile.open(fileobj=layer, mode="w:gz") as tar:
        add(tar, "usr/share/doc/yuntai-agent/components", components.encode())
    config = put(json.dumps({"architecture": "arm64", "os": "linux"}).encode())
    manifest = put(json.dumps({"schemaVersion": 2, "config": config,
                               "layers": [put(layer.getvalue())]}).encode())
    with tarfile.open(path, "w") as tar:
        add(tar, "index.json", json.dumps({"schemaVersion": 2, "manifests": [manifest]}).encode())
        for digest, data in blobs.items():
            add(tar, "blobs/sha256/" + digest.split(":")[1], data)


class CrossBuiltDocuments(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="yuntai-sbom-")
        self.addCleanup(scratch.cleanup)
        self.dir = scratch.name
        dpkg = os.path.join(self.dir, "root", "var", "lib", "dpkg")
        os.makedirs(os.path.join(dpkg, "info"))
        with open(os.path.join(dpkg, "status"), "w") as f:
            f.write("Package: libboost1.81-dev\nStatus: install ok installed\nArchitecture: arm64\n"
                    f"Multi-Arch: same\nSource: boost1.81\nVersion: {BOOST}\nMaintainer: x <x@x>\n"
                    "Description: fixture\n\n")

    def documents(self, *names):
        env = dict(os.environ, YUNTAI_CROSS_ROOT=os.path.join(self.dir, "root"), SOURCE_DATE_EPOCH="0")
        paths = [os.path.join(self.dir, name) for name in names]
        subprocess.run([SBOM, "1.0", *paths], env=env, check=True, stdout=subprocess.DEVNULL)
        found = {}
        for path in paths:
            with open(path + ".spdx.json") as f:
                found[os.path.basename(path)] = {p["name"]: p for p in json.load(f)["packages"]}
        return found

    def test_versions_and_architectures_of_the_side_that_built_it(self):
        with open(os.path.join(self.dir, "yuntai-agent_1.0_arm64.deb"), "wb") as f:
            f.write(b"not read")
        oci_archive(os.path.join(self.dir, "yuntai-agent-1.0-linux-aarch64.oci.tar"), COMPONENTS)
        documents = self.documents("yuntai-agent_1.0_arm64.deb", "yuntai-agent-1.0-linux-aarch64.oci.tar")
        cases = [  # document, component, version, architecture its package URL names
            ("yuntai-agent_1.0_arm64.deb", "libboost1.81-dev", BOOST, "arm64"),
            ("yuntai-agent-1.0-linux-aarch64.oci.tar", "libboost1.81-dev", BOOST, "arm64"),
            ("yuntai-agent-1.0-linux-aarch64.oci.tar", "libc6-dev", "2.36-9+deb12u15", "arm64"),
            ("yuntai-agent-1.0-linux-aarch64.oci.tar", "ca-certificates", "20250419~deb12u2", "all"),
        ]
        for document, name, version, arch in cases:
            with self.subTest(document=document, component=name):
                package = documents[document].get(name)
                self.assertIsNotNone(package, f"{document} names no {name}")
                self.assertEqual(package["versionInfo"], version)
                purl = package["externalRefs"][0]["referenceLocator"]
                self.assertIn(f"?arch={arch}&", purl)


if __name__ == "__main__":
    unittest.main()
