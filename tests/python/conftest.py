"""Shared fixtures: the library of this build, the simulated bench, and a
recorder that shows which exports a call reached."""

import os
import sys
from pathlib import Path

import pytest

SOURCE_DIR = Path(os.environ.get("MORVANE_SOURCE_DIR", Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(SOURCE_DIR / "python"))

import morvane  # noqa: E402
from morvane import lowlevel  # noqa: E402


@pytest.fixture(scope="session")
def lib():
    return lowlevel.library()


def require(lib, *exports):
    """Skips the test while the library lacks any of these exports."""
    missing = [name for name in exports if not lib.has(name)]
    if missing:
        pytest.skip("the library does not export " + ", ".join(missing) + " yet")


@pytest.fixture
def bench():
    """A simulated bench with one high-speed instrument at DeviceIndex 0, removed afterwards."""
    simulator = morvane.simulate("0")
    yield simulator
    simulator.remove()


class Recorder:
    """Stands in for the low-level library and records every export called through it."""

    def __init__(self, library):
        self._library = library
        self.calls = []

    def __getattr__(self, name):
        function = getattr(self._library, name)

        def record(*arguments):
            self.calls.append(name)
            return function(*arguments)

        return record

    def has(self, name):
        return self._library.has(name)


@pytest.fixture
def recorder(lib):
    return Recorder(lib)
