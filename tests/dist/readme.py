"""The README's shell blocks, for the tests that run them as written."""

import os
import re

README = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "README.md")


def shell_blocks(marker):
    """Every ```sh block of the README that holds `marker`."""
    with open(README) as f:
        return [b for b in re.findall(r"^```sh\n(.*?)^```", f.read(), re.S | re.M) if marker in b]
