#!/usr/bin/env python3
"""The release's checksums and bills of materials, checked as a user's tools would read
them: SHA256SUMS (sha256sum -c) covers every artefact and document scripts/package
printed, and each ARTEFACT.spdx.json is a valid SPDX 2.3 JSON document (the fields
and forms the SPDX 2.3 schema requires, every licence expression made of the SPDX
licence list's identifiers and exceptions, as Debian packages them in
node-spdx-license-ids and node-spdx-exceptions, or of the document's own LicenseRef-s)
that describes its artefact (name, version, SHA-256) and names each component the
artefact's own records name: every archive in a static binary's built-versions, and
the init and CA bundle of each image, each package URL with the architecture of the
package itself (all, for ca-certificates), and Boost at the version of the side that
built the artefact (this machine, or for arm64 the cross-build root).

usage: sbom_check.py VERSION ARTEFACT...   (the paths scripts/package printed)
Prints one ok line; exits 1 at the first failure.
"""

import hashlib
import json
import os
import re
import subprocess
import sys
import tarfile

import oci_archive

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

LICENCE_IDS = "/usr/share/nodejs/spdx-license-ids/index.json"
EXCEPTION_IDS = "/usr/share/nodejs/spdx-exceptions/index.json"
SPDX_ID = re.compile(r"^SPDXRef-[A-Za-z0-9.-]+$")
CREATED = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
CREATOR = re.compile(r"^(Person|Organization|Tool): .+")
PURPOSES = {"APPLICATION", "FRAMEWORK", "LIBRARY", "CONTAINER", "OPERATING-SYSTEM", "DEVICE",
            "FIRMWARE", "SOURCE", "ARCHIVE", "FILE", "INSTALL", "OTHER"}
RELATIONSHIPS = {"DESCRIBES", "CONTAINS", "STATIC_LINK", "DYNAMIC_LINK", "DEPENDS_ON", "GENERATED_FROM"}
REFERENCE_CATEGORIES = {"SECURITY", "PACKAGE-MANAGER", "PERSISTENT-ID", "OTHER"}
CHECKSUM_LENGTHS = {"SHA1": 40, "SHA256": 64, "SHA512": 128, "MD5": 32}


class CheckFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CheckFailed(message)


def licence_expression(text, ids, exceptions, refs):
    """Whether `text` is an SPDX licence expression: ids joined by AND/OR, each with an
    optional WITH exception, in parentheses as needed; NOASSERTION and NONE alone."""
    if text in ("NOASSERTION", "NONE"):
        return True
    tokens = re.findall(r"\(|\)|[^\s()]+", text)
    position = 0

    def atom():
        nonlocal position
        if position < len(tokens) and tokens[position] == "(":
            position += 1
            if not expression() or position >= len(tokens) or tokens[position] != ")":
                return False
            position += 1
            return True
        if position >= len(tokens):
            return False
        name = tokens[position].removesuffix("+")
        position += 1
        if name not in ids and name not in refs:
            return False
        if position < len(tokens) and tokens[position] == "WITH":
            position += 1
            if position >= len(tokens) or tokens[position] not in exceptions:
                return False
            position += 1
        return True

    def expression():
        nonlocal position
        if not atom():
            return False
        while position < len(tokens) and tokens[position] in ("AND", "OR"):
            position += 1
            if not atom():
                return False
        return True

    return expression() and position == len(tokens)


def check_document(path, doc, ids, exceptions):
    name = os.path.basename(path)
    check(doc.get("spdxVersion") == "SPDX-2.3", f"{name}: spdxVersion {doc.get('spdxVersion')}")
    check(doc.get("dataLicense") == "CC0-1.0", f"{name}: dataLicense {doc.get('dataLicense')}")
    check(doc.get("SPDXID") == "SPDXRef-DOCUMENT", f"{name}: SPDXID {doc.get('SPDXID')}")
    check(isinstance(doc.get("name"), str) and doc["name"], f"{name}: no document name")
    namespace = doc.get("documentNamespace", "")
    check(re.match(r"^[a-z]+://[^#\s]+$", namespace), f"{name}: documentNamespace {namespace!r}")
    info = doc.get("creationInfo", {})
    check(CREATED.match(info.get("created", "")), f"{name}: created {info.get('created')!r}")
    check(info.get("creators") and all(CREATOR.match(c) for c in info["creators"]),
          f"{name}: creators {info.get('creators')}")
    refs = set()
    for extracted in doc.get("hasExtractedLicensingInfos", []):
        check(re.match(r"^LicenseRef-[A-Za-z0-9.-]+$", extracted.get("licenseId", ""))
              and extracted.get("extractedText"), f"{name}: extracted licence {extracted}")
        refs.add(extracted["licenseId"])
    elements = {"SPDXRef-DOCUMENT"}
    for package in doc.get("packages", []):
        ident = package.get("SPDXID", "")
        check(SPDX_ID.match(ident) and ident not in elements, f"{name}: package SPDXID {ident!r}")
        elements.add(ident)
        for field in ("name", "downloadLocation"):
            check(isinstance(package.get(field), str) and package[field], f"{name}: {ident} has no {field}")
        check(isinstance(package.get("filesAnalyzed", False), bool), f"{name}: {ident} filesAnalyzed")
        for field in ("licenseConcluded", "licenseDeclared"):
            if field in package:
                check(licence_expression(package[field], ids, exceptions, refs),
                      f"{name}: {ident} {field} {package[field]!r} is no SPDX licence expression")
        for checksum in package.get("checksums", []):
            length = CHECKSUM_LENGTHS.get(checksum.get("algorithm"))
            check(length and re.match(rf"^[0-9a-f]{{{length}}}$", checksum.get("checksumValue", "")),
                  f"{name}: {ident} checksum {checksum}")
        if "primaryPackagePurpose" in package:
            check(package["primaryPackagePurpose"] in PURPOSES, f"{name}: {ident} purpose")
        for ref in package.get("externalRefs", []):
            check(ref.get("referenceCategory") in REFERENCE_CATEGORIES and ref.get("referenceType")
                  and ref.get("referenceLocator") and " " not in ref["referenceLocator"],
                  f"{name}: {ident} external reference {ref}")
    for described in doc.get("documentDescribes", []):
        check(described in elements, f"{name}: describes unknown {described}")
    for relation in doc.get("relationships", []):
        check(relation.get("relationshipType") in RELATIONSHIPS
              and relation.get("spdxElementId") in elements
              and relation.get("relatedSpdxElement") in elements, f"{name}: relationship {relation}")


def boost_version(arch):
    """The version of libboost1.81-dev of ARCH where its builds are made: this machine,
    or for another architecture the cross-build root."""
    query = ["dpkg-query"]
    if arch != subprocess.run(["dpkg", "--print-architecture"], stdout=subprocess.PIPE, text=True).stdout.strip():
        root = os.environ.get("YUNTAI_CROSS_ROOT") or os.path.join(TOP, "build", "cross-root", f"bookworm-{arch}")
        query.append(f"--admindir={root}/var/lib/dpkg")
    return subprocess.run(query + ["-W", "-f=${Version}", f"libboost1.81-dev:{arch}"],
                          stdout=subprocess.PIPE, text=True).stdout


def records_of(artefact):
    """The component records the artefact itself holds: {architecture: text}."""
    if artefact.endswith("-relink.tar.gz") or artefact.endswith(".deb"):
        return {}
    if artefact.endswith(".tar.gz"):
        with tarfile.open(artefact) as tar:
            member = next(m for m in tar.getmembers() if m.name.endswith("/built-versions"))
            text = tar.extractfile(member).read().decode()
        return {re.search(r"^architecture (\S+)$", text, re.M).group(1): text}
    # An image archive: its document is checked against what the image says it holds.
    components = "usr/share/doc/yuntai-agent/components"
    found = {}
    for _, files in oci_archive.images(artefact, components).values():
        text = files[components].decode()
        found[re.search(r"^architecture (\S+)$", text, re.M).group(1)] = text
    check(found, f"{os.path.basename(artefact)}: no image in it lists its components")
    return found


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    version, paths = sys.argv[1], [os.path.abspath(p) for p in sys.argv[2:]]
    with open(LICENCE_IDS) as f:
        ids = set(json.load(f))
    with open(EXCEPTION_IDS) as f:
        exceptions = set(json.load(f))
    try:
        sums = [p for p in paths if os.path.basename(p) == "SHA256SUMS"]
        check(len(sums) == 1, "scripts/package printed no SHA256SUMS")
        folder = os.path.dirname(sums[0])
        with open(sums[0]) as f:
            listed = {line.split("  ", 1)[1].strip() for line in f if line.strip()}
        others = {os.path.basename(p) for p in paths if p != sums[0]}
        check(listed == others, f"SHA256SUMS lists {sorted(listed ^ others)} differently from the artefacts")
        result = subprocess.run(["sha256sum", "--check", "--strict", "--quiet", "SHA256SUMS"], cwd=folder,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        check(result.returncode == 0, f"sha256sum -c: {result.stdout}")

        artefacts = [p for p in paths if p != sums[0] and not p.endswith(".spdx.json")]
        components = 0
        for artefact in artefacts:
            bom = artefact + ".spdx.json"
            check(bom in paths, f"no bill of materials printed for {os.path.basename(artefact)}")
            with open(bom) as f:
                doc = json.load(f)
            check_document(bom, doc, ids, exceptions)
            described = [p for p in doc["packages"] if p["SPDXID"] in doc["documentDescribes"]]
            check(len(described) == 1, f"{os.path.basename(bom)} describes {len(described)} packages")
            with open(artefact, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            main_package = described[0]
            check(main_package["name"] == os.path.basename(artefact) and main_package["versionInfo"] == version
                  and {"algorithm": "SHA256", "checksumValue": digest} in main_package["checksums"],
                  f"{os.path.basename(bom)} does not describe {os.path.basename(artefact)} {version}")
            named = {(p["name"], p["versionInfo"]) for p in doc["packages"]}
            check(any(n == "libboost1.81-dev" for n, _ in named), f"{os.path.basename(bom)} names no Boost")
            for package in doc["packages"]:
                if package["name"] == "libboost1.81-dev":
                    arch = package["SPDXID"].split("-")[1]
                    check(package["versionInfo"] == boost_version(arch),
                          f"{os.path.basename(bom)}: Boost {package['versionInfo']} for {arch}, "
                          f"where {arch} builds have {boost_version(arch)}")
            for arch, record in records_of(artefact).items():
                for line in record.splitlines():
                    match = re.match(r"^\S+: ([^: ]+)\S* (\S+) \(Debian source (\S+)\), ", line)
                    if match:
                        qualifier = re.match(r"^\S+: [^: ]+:(\S+) ", line)
                        purl_arch = qualifier.group(1) if qualifier else arch
                        check(any(p["name"] == match.group(1) and p["versionInfo"] == match.group(2)
                                  and f"?arch={purl_arch}&" in p["externalRefs"][0]["referenceLocator"]
                                  for p in doc["packages"] if p.get("externalRefs")),
                              f"{os.path.basename(bom)}: {match.group(1)} {match.group(2)} has no package "
                              f"URL of architecture {purl_arch}")
                        check(match.group(1, 2) in named and any(
                                p["name"] == match.group(1) and match.group(3) in p.get("sourceInfo", "")
                                for p in doc["packages"]),
                              f"{os.path.basename(bom)}: {arch} {match.group(1)} {match.group(2)} "
                              f"(source {match.group(3)}) missing")
                        components += 1
            if artefact.endswith(".oci.tar"):
                check({n for n, _ in named} >= {"tini", "ca-certificates", "libc6-dev", "curl"},
                      f"{os.path.basename(bom)} misses the image's init, CA bundle or libraries")
        print(f"ok sbom: {len(artefacts)} artefacts in SHA256SUMS, each with a valid SPDX 2.3 document; "
              f"{components} recorded components found in them", flush=True)
    except CheckFailed as failure:
        print(f"FAIL sbom: {failure}", flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
