import os
import re
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)


@pytest.fixture(scope="session")
def readme_blocks():
    """The README's code blocks: ``readme_blocks("Deploying", "nginx")`` lists the nginx
    blocks of that section, so a test runs what the README shows."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as fh:
        text = fh.read()

    def blocks(section, lang):
        body = text.split(f"\n## {section}\n", 1)[1].split("\n## ", 1)[0]
        found = re.findall(rf"^```{re.escape(lang)}\n(.*?)^```$", body, re.M | re.S)
        assert found, f"no {lang} block under {section!r} in README.md"
        return found
    return blocks
