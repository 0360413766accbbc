"""The limits the Python module shares with the command-line tool
(tests/host_limits.txt, run through the tool by tests/tool/limits_test.cpp):
each case through the module, refused before anything is sent."""

import pytest

import morvane
from conftest import SOURCE_DIR, require


def shared_cases():
    for line in (SOURCE_DIR / "tests" / "host_limits.txt").read_text().splitlines():
        if line.strip() and not line.startswith("#"):
            what, value, outcome = line.split()
            yield pytest.param(what, value, outcome, id=f"{what} {value} {outcome}")


CASES = list(shared_cases())


def prepare(scope, bench, what, value):
    """Sets up what the case needs besides the setting under test: channel 0 on."""
    if what in ("trigger-source", "zero-volts", "scan-time-per-div", "roll-time-per-div"):
        scope.set_channel(0, volts_per_div=0.5)
    if what in ("scan-time-per-div", "roll-time-per-div"):
        bench.set_input(0, "sine", 1e4, 1.0)
        scope.set_timebase(time_per_div=float(value))
    if what == "trigger-source":
        scope.set_trigger(source=int(value))
    if what == "zero-volts":
        bench.set_input(0, "dc", offset=0.0)
        scope.set_channel(0, volts_per_div=0.5, position=(int(value) - 127.5) / 25)


def act(scope, what, value):
    """The call the case is about; what it gives back, if anything."""
    if what == "generator-frequency":
        return scope.generate("sine", float(value))
    if what == "volts-per-div":
        return scope.set_channel(0, volts_per_div=float(value))
    if what in ("trigger-source", "zero-volts"):
        return scope.capture(length=256, force=True, timeout=1.0)
    if what == "scan-time-per-div":
        return list(scope.scan(length=256, timeout=1.0))
    if what == "roll-time-per-div":
        return list(scope.roll(chunks=2))
    raise AssertionError("no way to run the case " + what)


def test_the_shared_cases_are_there():
    assert len(CASES) >= 10


@pytest.mark.parametrize("what, value, outcome", CASES)
def test_the_module_agrees_with_the_tool(lib, bench, recorder, what, value, outcome):
    require(lib, "dsoKXGetData", "ddsDownload")
    scope = morvane.Scope(0, library=recorder)
    prepare(scope, bench, what, value)
    if outcome == "refused":
        sent = len(recorder.calls)
        with pytest.raises(ValueError):
            act(scope, what, value)
        assert recorder.calls[sent:] == [], "refused only after sending"
        return
    result = act(scope, what, value)
    if outcome != "taken":
        assert result.volts[0] == pytest.approx(float(outcome), abs=1e-9)
