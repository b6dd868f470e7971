"""The images in an OCI archive (an OCI layout as a tar file), through nested indexes:
what the image tests read of them without loading them into a container engine."""

import io
import json
import tarfile


def images(archive, prefix):
    """{architecture: (manifest annotations, {path: contents})} of each image, with the
    regular files of its layers whose paths start with `prefix` (no leading ./)."""
    found = {}
    with tarfile.open(archive) as outer:
        def blob(digest):
            return outer.extractfile("blobs/sha256/" + digest.split(":", 1)[1]).read()

        def walk(descriptor):
            document = json.loads(blob(descriptor["digest"]))
            for inner in document.get("manifests", []):
                walk(inner)
            if "layers" not in document:
                return
            config = json.loads(blob(document["config"]["digest"]))
            files = {}
            for layer in document["layers"]:
                with tarfile.open(fileobj=io.BytesIO(blob(layer["digest"]))) as tar:
                    for member in tar.getmembers():
                        path = member.name.removeprefix("./")
                        if member.isfile() and path.startswith(prefix):
                            files[path] = tar.extractfile(member).read()
            found[config["architecture"]] = (document.get("annotations", {}), files)

        for descriptor in json.load(outer.extractfile("index.json"))["manifests"]:
            walk(descriptor)
    return found


def platforms(archive):
    """{architecture: (the platform an index gives it, or None; its config)} of each
    image in the archive."""
    found = {}
    with tarfile.open(archive) as outer:
        def blob(digest):
            return json.loads(outer.extractfile("blobs/sha256/" + digest.split(":", 1)[1]).read())

        def walk(descriptor):
            document = blob(descriptor["digest"])
            for inner in document.get("manifests", []):
                walk(inner)
            if "config" in document:
                config = blob(document["config"]["digest"])
                found[config["architecture"]] = (descriptor.get("platform"), config)

        for descriptor in json.load(outer.extractfile("index.json"))["manifests"]:
            walk(descriptor)
    return found
