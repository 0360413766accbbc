"""The simulated bench: instruments in software, for scripts and tests that run
without hardware.

    >>> import morvane
    >>> bench = morvane.simulate("0")              # one instrument at DeviceIndex 0
    >>> bench.set_input(0, "sine", 1e3, 0.5)       # 1 kHz, 0.5 V peak on channel 0
    >>> bench.wire_generator(1)                    # the generator's output into channel 1
    >>> bench.remove()                             # back to real instruments

While a bench is installed every device call of the process, from Python or
from any other host code in it, reaches the simulated instruments.
"""

from __future__ import annotations

import math
from typing import Optional

from . import lowlevel
from .errors import MorvaneError

SHAPES = ("sine", "square", "triangle", "noise", "dc")


def _check_channel(channel: int) -> int:
    if not isinstance(channel, int) or isinstance(channel, bool) or not 0 <= channel <= 3:
        raise ValueError(f"channel must be 0, 1, 2 or 3, not {channel!r}")
    return channel


def _check_finite(name: str, value: float) -> float:
    value = float(value)
    if not math.isfinite(value):
        raise ValueError(f"{name} must be a finite number, not {value!r}")
    return value


class Simulator:
    """An installed bench of simulated instruments (see :func:`simulate`)."""

    def __init__(self, bench: str = "0"):
        self._sim = lowlevel.sim_library()
        if not isinstance(bench, str):
            raise TypeError(f"bench must be a string such as \"0\" or \"0,3:full\", not {bench!r}")
        if not self._sim.morvaneSimInstall(bench.encode("ascii")):
            raise ValueError(f"cannot read the bench description {bench!r}: DeviceIndex values 0..65535, "
                             "each optionally followed by \":full\", separated by commas")
        self.bench = bench
        self.installed = True

    def set_option(self, key: str, value: str, device: int = 0) -> None:
        """Sets one option of the instrument at ``device``; raises when it is not taken."""
        # Checked here, because the C call would cut a device number to 16
        # bits (65536 is instrument 0) and a string at its first NUL.
        if not isinstance(device, int) or isinstance(device, bool) or not 0 <= device <= 0xFFFF:
            raise ValueError(f"device must be a DeviceIndex 0..65535, not {device!r}")
        for name, text in (("key", key), ("value", value)):
            if not isinstance(text, str):
                raise TypeError(f"the option's {name} must be a string, not {text!r}")
            if "\0" in text or not text.isascii():
                raise ValueError(f"the option's {name} must be ASCII text without NUL characters, not {text!r}")
        if not key:
            raise ValueError("the option's key must not be empty")
        if not self.installed:
            raise MorvaneError("the simulated bench has been removed")
        result = self._sim.morvaneSimApplyOption(device, key.encode("ascii"), value.encode("ascii"))
        if result == -2:
            raise MorvaneError(f"there is no simulated instrument at DeviceIndex {device}")
        if result == -1:
            raise MorvaneError(f"the simulated instrument has no option {key!r}")
        if result != 1:
            raise MorvaneError(f"the simulated instrument {device} does not take {value!r} for {key}")

    def set_input(self, channel: int, shape: str, frequency: float = 1e3, amplitude: float = 1.0,
                  offset: float = 0.0, device: int = 0) -> None:
        """Puts a test signal on an input: ``shape`` one of sine, square, triangle,
        noise, dc; ``frequency`` in hertz, ``amplitude`` in volts peak, ``offset``
        in volts (a dc input is its offset alone).  Periodic shapes rise through
        their offset at time 0; noise holds a new value for each 1/frequency."""
        _check_channel(channel)
        if shape not in SHAPES:
            raise ValueError(f"shape must be one of {', '.join(SHAPES)}, not {shape!r}")
        frequency = _check_finite("frequency", frequency)
        amplitude = _check_finite("amplitude", amplitude)
        offset = _check_finite("offset", offset)
        if frequency < 0 or amplitude < 0:
            raise ValueError(f"frequency and amplitude must not be negative, not {frequency!r}, {amplitude!r}")
        if shape == "dc":
            self.set_option(f"input{channel}", f"dc {offset!r}", device)
        else:
            self.set_option(f"input{channel}", f"{shape} {frequency!r} {amplitude!r} {offset!r}", device)

    def wire_generator(self, channel: Optional[int], device: int = 0) -> None:
        """Wires the generator's output to input ``channel`` (0..3), or unwires it with None."""
        value = "off" if channel is None else str(_check_channel(channel))
        self.set_option("generator-input", value, device)

    def remove(self) -> None:
        """Removes the bench: the process's calls reach real instruments again."""
        if self.installed:
            self._sim.morvaneSimRemove()
            self.installed = False

    def __enter__(self) -> "Simulator":
        return self

    def __exit__(self, *exception) -> None:
        self.remove()


def simulate(bench: str = "0") -> Simulator:
    """Switches the process to a simulated bench in one call.

    ``bench`` lists the instruments by DeviceIndex, each optionally followed by
    ":full" for a full-speed bus: "0" (the default), "0,3:full".  Use the
    result as a context manager, or call its ``remove()``, to switch back.
    """
    return Simulator(bench)
