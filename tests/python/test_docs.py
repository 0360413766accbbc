"""The Python examples of the documentation run as written."""

import os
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


# ---- The documented shell commands, run exactly as written ----

# A command run from the source tree after a build: it names build/release.
SOURCE_TREE_COMMAND = re.compile(r"^MORVANE_LIBRARY_PATH=build/release/\S+ .*python3 .*$", re.M)


def documented_commands():
    for name in DOCUMENTS:
        path = SOURCE_DIR / name
        if not path.is_file():
            continue
        for block in re.findall(r"```sh\n(.*?)```", path.read_text(), flags=re.S):
            for command in SOURCE_TREE_COMMAND.findall(block):
                yield pytest.param(command, id=f"{name}:{command.split()[-1] if 'capture.py' in command else command.split()[3]}")


COMMANDS = list(documented_commands())


def readme_example():
    text = (SOURCE_DIR / "README.md").read_text()
    return next(b for b in re.findall(r"```python\n(.*?)```", text, flags=re.S) if b.startswith("import morvane"))


@pytest.mark.parametrize("command", COMMANDS)
def test_a_documented_command_runs_as_written(lib, tmp_path, command):
    """Runs the command with bash in a folder laid out as the source tree, whose
    build/release is this build, with the caller's PATH (where the first python3
    may not be Debian's) and none of the variables the test run itself sets."""
    require(lib, "dsoKXGetData")
    if "capture_plot" in command:
        pytest.importorskip("matplotlib")
    build = os.environ.get("MORVANE_BUILD_DIR")
    if not build:
        pytest.skip("MORVANE_BUILD_DIR is not set (run through ctest)")
    (tmp_path / "build").mkdir()
    (tmp_path / "build" / "release").symlink_to(build, target_is_directory=True)
    for folder in ("python", "examples"):
        (tmp_path / folder).symlink_to(SOURCE_DIR / folder, target_is_directory=True)
    (tmp_path / "capture.py").write_text(readme_example())
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("PYTHONPATH", "MORVANE_LIBRARY_PATH", "PYTHONHOME", "VIRTUAL_ENV")}
    result = subprocess.run(["bash", "-c", command], cwd=tmp_path, env=environment, capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    if "--out capture.png" in command:
        assert (tmp_path / "capture.png").stat().st_size > 1000
    else:
        assert "2000 samples over" in result.stdout
