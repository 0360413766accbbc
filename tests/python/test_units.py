"""The Python units against the shared C++ table (common/units.h): the same
constants, the same functions, the same results."""

import os
import re
import subprocess

import numpy as np
import pytest

from conftest import SOURCE_DIR
from morvane import units

UNITS_H = SOURCE_DIR / "common" / "units.h"


def snake(name):
    return re.sub(r"(?<=[a-z0-9])([A-Z])", r"_\1", name).lower()


def c_value(text):
    """A constant's initialiser as Python numbers (a list for a braced array)."""
    text = text.strip()
    if text.startswith("{"):
        return [c_value(item) for item in text.strip("{} \n").split(",") if item.strip()]
    if not re.fullmatch(r"[0-9a-fA-FxX.eE+\-*/() ]+", text):
        raise AssertionError("cannot read the initialiser " + text)
    return eval(text, {"__builtins__": {}})  # digits and operators only, checked above


def header_constants():
    source = re.sub(r"//[^\n]*|/\*.*?\*/", "", UNITS_H.read_text(), flags=re.S)
    found = re.findall(r"inline constexpr [\w:<>, ]+? k(\w+) = (.*?);", source, flags=re.S)
    assert found, "no constants found in " + str(UNITS_H)
    return {snake(name).upper(): c_value(value) for name, value in found}


def header_functions():
    found = re.findall(r"inline (?:constexpr )?[\w:]+ (\w+)\(", UNITS_H.read_text())
    assert found
    return found


@pytest.mark.parametrize("name, value", sorted(header_constants().items()))
def test_constants_agree(name, value):
    assert hasattr(units, name), f"units.py lacks {name}, which common/units.h defines"
    mirror = getattr(units, name)
    if isinstance(value, list):
        assert list(mirror) == pytest.approx(value, rel=1e-15)
    else:
        assert mirror == pytest.approx(value, rel=1e-15)


def dump_lines():
    program = os.environ.get("MORVANE_UNITS_DUMP")
    if not program:
        pytest.skip("MORVANE_UNITS_DUMP does not name the units_dump program of the build")
    output = subprocess.run([program], check=True, capture_output=True, text=True).stdout
    for line in output.splitlines():
        left, result = line.split(" = ")
        name, *arguments = left.split()
        yield name, [float(a) for a in arguments], float(result)


def test_functions_agree_with_the_compiled_table():
    seen = set()
    for name, arguments, expected in dump_lines():
        function = getattr(units, snake(name))
        if name in ("codeToVolts", "voltsToCode"):
            arguments[2] = int(arguments[2])
        assert float(function(*arguments)) == pytest.approx(expected, rel=1e-12, abs=1e-15), (name, arguments)
        seen.add(name)
    assert seen == set(header_functions()), "units_dump.cpp and common/units.h name different functions"


def test_every_function_of_the_table_has_a_mirror():
    for name in header_functions():
        assert callable(getattr(units, snake(name), None)), f"units.py lacks {snake(name)} ({name})"


def test_division_factors_agree_with_the_library_rate_table():
    source = (SOURCE_DIR / "src" / "acquisition" / "timebase.cpp").read_text()
    rows = re.findall(r"\{\s*(\d+),\s*(0x[0-9A-Fa-f]+),\s*(0x[0-9A-Fa-f]+)\s*\}", source)
    assert len(rows) == units.TIMEBASE_COUNT == 38
    # Each divisor word is 1 - N as a signed 32-bit number.
    factors = [(1 - int(word, 16)) % 2**32 for _, word, _ in rows]
    assert factors == list(units.DIVISION_FACTORS)


def test_range_steps_round_trip_and_refuse_what_is_not_a_range():
    for step, volts in enumerate(units.VOLTS_PER_DIV):
        if units.range_step_offered(step):
            assert units.range_step(volts) == step
        else:
            with pytest.raises(ValueError, match="same front end"):
                units.range_step(volts)
    with pytest.raises(ValueError, match="not a range") as refused:
        units.range_step(0.3)
    assert " 2," not in str(refused.value) and " 5," not in str(refused.value), "offers what it refuses"


def test_generator_codes_round_trip_within_one_step():
    volts = np.linspace(-2.5, 2.4, 50)
    back = units.generator_code_to_volts(units.generator_volts_to_code(volts))
    assert np.max(np.abs(back - volts)) <= units.GENERATOR_VOLTS_PER_CODE / 2 + 1e-12
    assert units.generator_volts_to_code([-10.0, 10.0]).tolist() == [0, 4095]


def test_timebases_round_trip_and_refuse_what_is_not_a_timebase():
    for index, seconds in enumerate(units.SECONDS_PER_DIV):
        assert units.timebase_index(seconds) == index
    for wrong in (3e-3, 0.0, 2000.0):
        with pytest.raises(ValueError, match="not a timebase"):
            units.timebase_index(wrong)
