"""The Python examples of the documentation run as written."""

import re
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR, require

DOCUMENTS = ("docs/python.md", "README.md")


def complete_examples():
    """Every python block, in the documents that exist, that stands on its own (starts with an import)."""
    for name in DOCUMENTS:
        path = SOURCE_DIR / name
        if not path.is_file():
            continue
        for block in re.findall(r"```python\n(.*?)```", path.read_text(), flags=re.S):
            if block.startswith("import morvane"):
                yield pytest.param(block, id=f"{name}:{block.splitlines()[2][:40]}")


EXAMPLES = list(complete_examples())


@pytest.mark.skipif(not EXAMPLES, reason="no complete Python example in " + " or ".join(DOCUMENTS))
@pytest.mark.parametrize("code", EXAMPLES)
def test_a_documented_example_runs_as_written(lib, code):
    require(lib, "dsoKXGetData")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
