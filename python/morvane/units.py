"""Physical units: range steps, sample codes, division factors and generator
codes in volts and seconds.

This mirrors the C++ table that the simulated instrument and the command-line
tool share (``common/units.h``); a test holds the two against each other.  The
library itself knows none of this: it passes codes through.
"""

from __future__ import annotations

import numpy as np

# Volts per division of the twelve input range steps 0..11.
VOLTS_PER_DIV = (0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0)
# The range step whose front-end bits each step reaches the instrument as:
# 9 and 10 (2 and 5 V/div) as 6 and 7 (200 and 500 mV/div), so only the steps
# that are their own are offered.
FRONT_END_STEP = (0, 1, 2, 3, 4, 5, 6, 7, 8, 6, 7, 11)
# A sample code is an unsigned 8-bit converter value; the screen's eight
# vertical divisions span 200 codes around the trace's centre code.
CODES_PER_DIV = 25.0
VERTICAL_DIVS = 8

# One sample group every N x 5 ns, N the division factor of the sample clock.
SECONDS_PER_FACTOR = 5e-9

# The screen's ten horizontal divisions, and the time per division of each
# timebase index 0..37: 1-2-5 steps with 1 us/div at index 10.  From index 11
# to 33 a division spans 200 sample periods; at 10 and below the instrument
# samples at its top rate and faster divisions are zoomed.
HORIZONTAL_DIVS = 10
SECONDS_PER_DIV = (
    5e-10, 1e-9, 2e-9, 5e-9, 1e-8, 2e-8, 5e-8, 1e-7, 2e-7, 5e-7,  # 0..9
    1e-6, 2e-6, 5e-6, 1e-5, 2e-5, 5e-5, 1e-4, 2e-4, 5e-4, 1e-3,  # 10..19
    2e-3, 5e-3, 1e-2, 2e-2, 5e-2, 0.1, 0.2, 0.5, 1.0, 2.0,  # 20..29
    5.0, 10.0, 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0,  # 30..37
)

# The signal generator: a point's low 12 bits are an output code, 2048 is 0 V
# and each step 2.5 V / 2048.  It steps through its table at 1e8 / divider
# points per second, 2e8 for divider 0.
GENERATOR_CODE_MASK = 0x0FFF
GENERATOR_ZERO_CODE = 2048.0
GENERATOR_VOLTS_PER_CODE = 2.5 / 2048.0
GENERATOR_CLOCK_HZ = 1e8
GENERATOR_UNDIVIDED_HZ = 2e8
# The frequencies offered: 1 Hz to 50 MHz (four points a period at the
# undivided clock; faster plays as DC).
GENERATOR_LOWEST_HZ = 1.0
GENERATOR_HIGHEST_HZ = 50e6

# The division factor N of each timebase index 0..37 with the rate flag
# clear: one sample group every N x 5 ns.
DIVISION_FACTORS = (
    (2,) * 12  # 0..11
    + (5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000)  # 12..23
    + (50000, 99999, 200002, 500002, 1000007, 2000017, 5000037, 9993073, 23068673, 49830753)  # 24..33
    + (23068673, 49830753, 49830753, 49830753)  # 34..37
)
TIMEBASE_COUNT = len(DIVISION_FACTORS)
# Below index 10 the record readout merges the two lanes of a pair into one
# channel (twice the rate) when the pair's other channel is off; from index
# 24 on scan and roll deliver one sample per four sample groups.
FIRST_UNMERGED_TIMEBASE = 10
FIRST_SLOW_TIMEBASE = 24
# The fastest timebase index the streams keep up at, as the command-line tool
# offers them: a scan from 1 us/div (below it only a capture's interpolated
# record magnifies the top rate), a roll from 1 ms/div (each roll call brings
# 32 samples, which at faster timebases span hardly more than a call takes).
FASTEST_SCAN_TIMEBASE = 10
FASTEST_ROLL_TIMEBASE = 19


def centre_code(offset_level_code: int) -> float:
    """The trace's centre code for a 12-bit channel offset level code."""
    return (int(offset_level_code) & 0xFFF) * 255.0 / 4095.0


def trigger_code(trigger_level_code: int) -> float:
    """The sample code at which a trigger level code (0..1012) lies."""
    return int(trigger_level_code) * 255.0 / 1012.0


def sample_period(division_factor: int) -> float:
    """Seconds between sample groups at a division factor N."""
    return int(division_factor) * SECONDS_PER_FACTOR


def seconds_per_group(timebase: int) -> float:
    """Seconds between sample groups at a timebase index (indices past 37 count as 37)."""
    return sample_period(DIVISION_FACTORS[min(int(timebase), TIMEBASE_COUNT - 1)])


def range_step_offered(range_step: int) -> bool:
    """Whether a range step is its own front end (2 and 5 V/div are not)."""
    step = int(range_step)
    return 0 <= step < len(FRONT_END_STEP) and FRONT_END_STEP[step] == step


def code_to_volts(code, centre: float, range_step: int):
    """Volts of sample codes (a number or an array) at a centre code and range step.

    A channel's codes are read about its trace position (the code 0 V was
    asked to lie at), as the command-line tool reads them: the instrument
    places 0 V at the nearest whole code, so a 0 V input reads as 0 V."""
    return (np.asarray(code, dtype=np.float64) - centre) / CODES_PER_DIV * VOLTS_PER_DIV[int(range_step) % 12]


def volts_to_code(volts, centre: float, range_step: int):
    """Sample codes (unrounded) of volts at a centre code and range step."""
    return centre + np.asarray(volts, dtype=np.float64) / VOLTS_PER_DIV[int(range_step) % 12] * CODES_PER_DIV


def generator_points_per_second(divider: int) -> float:
    """How fast the generator steps through its table at a clock divider."""
    return GENERATOR_UNDIVIDED_HZ if int(divider) == 0 else GENERATOR_CLOCK_HZ / int(divider)


def generator_code_to_volts(point):
    """The generator's output in volts for table points (a number or an array)."""
    codes = np.asarray(point, dtype=np.int64) & GENERATOR_CODE_MASK
    return (codes - GENERATOR_ZERO_CODE) * GENERATOR_VOLTS_PER_CODE


def generator_volts_to_code(volts):
    """Table points for output volts, rounded and held to the 12-bit code range."""
    codes = np.rint(np.asarray(volts, dtype=np.float64) / GENERATOR_VOLTS_PER_CODE + GENERATOR_ZERO_CODE)
    return np.clip(codes, 0, GENERATOR_CODE_MASK).astype(np.uint16)


def range_step(volts_per_div: float) -> int:
    """The range step of a volts/div setting; ValueError unless it is one the
    instrument offers (VOLTS_PER_DIV, less 2 and 5 V/div)."""
    for step, value in enumerate(VOLTS_PER_DIV):
        if not np.isclose(float(volts_per_div), value, rtol=1e-9, atol=0.0):
            continue
        if not range_step_offered(step):
            raise ValueError(f"{value:g} V/div sets the same front end as {VOLTS_PER_DIV[FRONT_END_STEP[step]]:g} "
                             "V/div; the instrument cannot tell them apart (use 10 V/div or 1 V/div and below)")
        return step
    choices = ", ".join(f"{v:g}" for step, v in enumerate(VOLTS_PER_DIV) if range_step_offered(step))
    raise ValueError(f"{volts_per_div!r} V/div is not a range of the instrument; choose one of {choices}")


def timebase_index(seconds_per_div: float) -> int:
    """The timebase index of a time/div setting; ValueError unless it is one of SECONDS_PER_DIV."""
    for index, value in enumerate(SECONDS_PER_DIV):
        if np.isclose(float(seconds_per_div), value, rtol=1e-6, atol=0.0):
            return index
    raise ValueError(f"{seconds_per_div!r} s/div is not a timebase of the instrument; choose a 1-2-5 step "
                     f"from {SECONDS_PER_DIV[0]:g} to {SECONDS_PER_DIV[-1]:g} s/div")
