"""The instrument in physical units: volts/div, time/div, records in volts.

    >>> import morvane
    >>> scope = morvane.open()                       # the first instrument found
    >>> scope.set_channel(0, volts_per_div=0.5)
    >>> scope.set_timebase(time_per_div=1e-3)
    >>> scope.set_trigger(source=0, level=0.2)       # volts on the source channel
    >>> record = scope.capture(length=10240)
    >>> record.time, record.volts[0]

Every method checks its arguments before it sends anything (ValueError or
TypeError), and raises :class:`InstrumentError` when the library reports
that an exchange failed.  A :class:`Scope` keeps the settings it sent, since
the library and the instrument report none of them back.
"""

from __future__ import annotations

import ctypes
import ipaddress
import math
import numbers
import time as _time
from dataclasses import dataclass, field
from typing import Callable, Iterator, Optional, Sequence, Union

import numpy as np

from . import lowlevel, units
from .errors import InstrumentError, NoInstrumentError

__all__ = ["Scope", "Record", "Chunk", "Info", "Network", "find", "open"]

# The readout reads whole packets of 512 bytes (64 on a full-speed bus), so
# the instrument delivers a record whole only when its length is a multiple of
# 128 samples; the tail of any other length reads as zeros.  Records are read
# at the next such length and cut to the length asked for, and the longest
# one stays below the instrument's ceiling of 0xFFFBFF samples.
READ_GRANULE = 128
MAX_RECORD_LENGTH = 0xFFFBFF // READ_GRANULE * READ_GRANULE
CHANNELS = (0, 1, 2, 3)
NO_TRIGGER_SOURCE = 4  # any value above 3 names no channel
CALIBRATION_WORDS = 72  # nine pairs for each of the four channels
MAX_CALIBRATION_WORDS = 4096
HARD_INFO_BYTES = 68
FLASH_BYTES = 524288

# Capture state codes (the library passes them through; the instrument and
# the bench give them these meanings): 2 the pre-trigger share is full and
# the trigger armed, 3 triggered, 4 the record is complete.
STATE_ARMED = 2
STATE_COMPLETE = 4

# The calibration range (0..8) whose pair serves each range step: steps 0..8
# have their own, 9 and 10 share the hardware of 6 and 7, 11 uses 8.
CALIBRATION_RANGE = (0, 1, 2, 3, 4, 5, 6, 7, 8, 6, 7, 8)

_FAST_TIMEBASE = units.FIRST_UNMERGED_TIMEBASE  # below: a lone channel of a pair gets both lanes
_SLOW_TIMEBASE = units.FIRST_SLOW_TIMEBASE  # from here: scan and roll decimate by four


def _integer(name: str, value, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, not {value!r}")
    if not low <= int(value) <= high:
        raise ValueError(f"{name} must be {low}..{high}, not {value!r}")
    return int(value)


def _number(name: str, value, low: float = -math.inf, high: float = math.inf) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {value!r}")
    value = float(value)
    if not math.isfinite(value) or not low <= value <= high:
        raise ValueError(f"{name} must be a finite number from {low:g} to {high:g}, not {value!r}")
    return value


def _channel(channel) -> int:
    return _integer("channel", channel, 0, 3)


def _words(values, name: str, count: Optional[int] = None, dtype=np.uint16) -> np.ndarray:
    array = np.ascontiguousarray(values)
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional")
    if count is not None and array.size != count:
        raise ValueError(f"{name} must hold {count} values, not {array.size}")
    limit = np.iinfo(dtype).max
    if array.size and (not np.issubdtype(array.dtype, np.integer) or array.min() < 0 or array.max() > limit):
        raise ValueError(f"{name} must hold integers 0..{limit}")
    return np.ascontiguousarray(array, dtype=dtype)


def _pointer(array: np.ndarray, ctype):
    return array.ctypes.data_as(ctypes.POINTER(ctype))


@dataclass
class _Channel:
    enabled: bool = False
    range_step: int = 8  # 1 V/div
    position: float = 0.0  # divisions above the screen's centre


@dataclass
class Record:
    """A captured record: per enabled channel its samples in volts, the raw
    codes and the time axis (seconds, 0 at the trigger point)."""

    volts: dict
    codes: dict
    times: dict
    trigger_index: int
    timebase: int
    settings: dict = field(default_factory=dict)

    @property
    def channels(self) -> tuple:
        return tuple(sorted(self.volts))

    @property
    def time(self) -> np.ndarray:
        """The time axis shared by every channel of the record.

        Below 1 us/div a channel whose pair partner is off is sampled twice
        as fast as one that shares its pair; use ``times[channel]`` then."""
        axes = [self.times[c] for c in self.channels]
        if not axes:
            return np.zeros(0)
        if any(len(a) != len(axes[0]) or not np.array_equal(a, axes[0]) for a in axes[1:]):
            raise ValueError("the channels of this record have different time axes; use times[channel]")
        return axes[0]

    def __len__(self) -> int:
        return len(self.volts[self.channels[0]]) if self.volts else 0

    def save(self, path, channels: Optional[Sequence[int]] = None) -> None:
        """Writes the record (or only ``channels``) as .csv, .sr (a sigrok
        session) or .npz, by the path's extension; :func:`morvane.load`
        reads it back.  See :mod:`morvane.files`."""
        from . import files

        files.save(self, path, channels)


@dataclass
class Chunk:
    """A stretch of a scan or roll: samples in volts and their times."""

    volts: dict
    time: np.ndarray
    progress: int


@dataclass
class Info:
    """What identifies an instrument."""

    serial: Optional[str]
    hardware_version: int
    fpga_version: int


@dataclass
class Network:
    """The instrument's network record (address, two further values, a 16-bit value, the hardware address)."""

    address: int
    second: int
    third: int
    value16: int
    hardware_address: bytes

    @property
    def address_text(self) -> str:
        return str(ipaddress.IPv4Address(self.address))


def _check_result(result: int, function: str, device: int) -> int:
    if result == 0:
        raise InstrumentError(
            f"{function} failed on the instrument at DeviceIndex {device}: it is absent or refused a transfer",
            function=function, device=device)
    return result


def find(library=None) -> list[int]:
    """The DeviceIndex values 0..31 at which an instrument answers."""
    lib = library or lowlevel.library()
    table = (lowlevel.c_uint16 * 32)()
    lib.dsoKXSearchDevice(table)
    return [index for index in range(32) if table[index] == 0]


def open(device: Optional[int] = None, library=None) -> "Scope":  # noqa: A001 - as in morvane.open()
    """A :class:`Scope` for ``device``, or for the first instrument found."""
    if device is None:
        found = find(library)
        if not found:
            raise NoInstrumentError("no instrument found at DeviceIndex 0..31")
        device = found[0]
    return Scope(device, library=library)


Waveform = Union[str, np.ndarray, Sequence[float], Callable[[np.ndarray], np.ndarray]]


class Scope:
    """One instrument, by DeviceIndex."""

    def __init__(self, device: int = 0, *, library=None, calibration: Optional[Sequence[int]] = None):
        """Connects to the instrument at ``device`` (NoInstrumentError when none answers).

        ``calibration`` is the table that places the traces (72 words, nine
        pairs per channel); without one the instrument's own is read, and a
        nominal table is used when the instrument holds none.
        """
        self.device = _integer("device", device, 0, 0xFFFF)
        table = None if calibration is None else _words(calibration, "calibration", CALIBRATION_WORDS)
        self._lib = library or lowlevel.library()
        if not self._lib.dsoKXDeviceConnect(self.device):
            raise NoInstrumentError(f"no instrument answers at DeviceIndex {self.device}", device=self.device,
                                    function="dsoKXDeviceConnect")
        # Nothing is sent until asked: channels start off, and the timebase and
        # trigger below go out with the first capture unless set before.
        self._channels = [_Channel() for _ in CHANNELS]
        self._timebase = units.timebase_index(1e-3)
        self._trigger_source: Optional[int] = 0
        self._trigger_level = 0.0
        self._trigger_position = 50
        self._timebase_sent = False
        self._trigger_sent = False
        self.calibration_source = "given"
        if table is None:
            table, self.calibration_source = self._instrument_calibration()
        self._calibration = table

    # ---- plumbing ----

    def _command(self, name: str, *arguments) -> int:
        return _check_result(getattr(self._lib, name)(self.device, *arguments), name, self.device)

    def _instrument_calibration(self):
        table = np.zeros(CALIBRATION_WORDS, dtype=np.uint16)
        if self._lib.has("dsoKXReadCalibrationData") and self._lib.dsoKXReadCalibrationData(
                self.device, _pointer(table, lowlevel.c_uint16), CALIBRATION_WORDS):
            pairs = table.reshape(-1, 2).astype(np.int64)
            if np.any(pairs[:, 0] != pairs[:, 1]):
                return table, "instrument"
        # Pairs (0, 4095): position p puts the trace's centre at code p.
        return np.tile(np.array([0, 4095], dtype=np.uint16), CALIBRATION_WORDS // 2), "nominal"

    def _settings_record(self) -> lowlevel.ChannelTriggerSettings:
        settings = lowlevel.ChannelTriggerSettings()
        for c, channel in enumerate(self._channels):
            settings.channelOn[c] = 1 if channel.enabled else 0
            settings.rangeIndex[c] = channel.range_step
        settings.triggerSource = NO_TRIGGER_SOURCE if self._trigger_source is None else self._trigger_source
        return settings

    def _position_code(self, position: float) -> int:
        return int(min(255, max(0, round(127.5 + position * units.CODES_PER_DIV))))

    def _send_offset(self, channel: int) -> None:
        state = self._channels[channel]
        self._command("dsoKXSetCHPos", _pointer(self._calibration, lowlevel.c_uint16),
                      CALIBRATION_RANGE[state.range_step], self._position_code(state.position), channel)

    def _trigger_code(self, source: Optional[int], level: float, position: Optional[float] = None,
                      range_step: Optional[int] = None) -> int:
        if source is None:
            return 128
        state = self._channels[source]
        # About the trace position, as the samples are read (units.code_to_volts).
        centre = self._position_code(state.position if position is None else position)
        range_step = state.range_step if range_step is None else range_step
        code = float(units.volts_to_code(level, centre, range_step))
        if not 0.0 <= code <= 255.0:
            span = units.VOLTS_PER_DIV[range_step] * units.VERTICAL_DIVS / 2
            raise ValueError(f"trigger level {level:g} V lies outside channel {source}'s screen "
                             f"(about ±{span:g} V around its position)")
        return int(round(code))

    def _send_front_end(self) -> None:
        self._command("dsoKXSetCHAndTrigger", self._settings_record())

    def _send_trigger_level(self) -> None:
        self._command("dsoKXSetVTriggerLevel", 0, self._trigger_code(self._trigger_source, self._trigger_level))

    def _send_unsent(self) -> None:
        """Sends the timebase and trigger that have not gone out yet, as they stand."""
        if not self._timebase_sent:
            self._command("dsoKXSetSampleRate", self._timebase, 0)
            self._timebase_sent = True
        if not self._trigger_sent:
            self._send_front_end()
            self._send_trigger_level()
            self._trigger_sent = True

    # ---- settings ----

    def set_channel(self, channel: int, volts_per_div: Optional[float] = None, *, enabled: bool = True,
                    position: Optional[float] = None) -> None:
        """Switches a channel on (or off with ``enabled=False``), sets its range
        in volts/div and its trace position in divisions from the screen's
        centre (-4..4: where 0 V lies)."""
        c = _channel(channel)
        state = self._channels[c]
        step = state.range_step
        if volts_per_div is not None:
            step = units.range_step(_number("volts_per_div", volts_per_div, 0.0))
        new_position = state.position if position is None else _number("position", position, -4.0, 4.0)
        if not isinstance(enabled, bool):
            raise TypeError(f"enabled must be True or False, not {enabled!r}")
        if self._trigger_source == c and self._trigger_sent:
            self._trigger_code(c, self._trigger_level, new_position, step)  # the level must stay on the screen
        state.enabled, state.range_step, state.position = enabled, step, new_position
        self._send_front_end()
        if enabled:
            self._send_offset(c)
        if self._trigger_source == c and self._trigger_sent:
            self._send_trigger_level()

    def disable(self, channel: int) -> None:
        """Switches a channel off."""
        self.set_channel(channel, enabled=False)

    def set_timebase(self, time_per_div: Optional[float] = None, *, index: Optional[int] = None) -> None:
        """Sets the timebase by time/div (a 1-2-5 step, see units.SECONDS_PER_DIV) or by index 0..37."""
        if (time_per_div is None) == (index is None):
            raise TypeError("give either time_per_div or index")
        if index is None:
            index = units.timebase_index(_number("time_per_div", time_per_div, 0.0))
        index = _integer("index", index, 0, units.TIMEBASE_COUNT - 1)
        self._command("dsoKXSetSampleRate", index, 0)
        self._timebase = index
        self._timebase_sent = True

    def set_trigger(self, source: Optional[int] = 0, level: float = 0.0, position: int = 50) -> None:
        """Triggers on ``source`` (a channel, or None for no channel) rising
        through ``level`` volts, with ``position`` percent of the record before
        the trigger point."""
        if source is not None:
            source = _channel(source)
        level = _number("level", level)
        position = _integer("position", position, 0, 100)
        code = self._trigger_code(source, level)
        self._trigger_source, self._trigger_level, self._trigger_position = source, level, position
        self._send_front_end()
        self._command("dsoKXSetVTriggerLevel", 0, code)
        self._trigger_sent = True

    @property
    def timebase(self) -> int:
        return self._timebase

    @property
    def time_per_div(self) -> float:
        return units.SECONDS_PER_DIV[self._timebase]

    def enabled_channels(self) -> tuple:
        return tuple(c for c in CHANNELS if self._channels[c].enabled)

    # ---- capture ----

    def _group_period(self) -> float:
        return units.seconds_per_group(self._timebase)

    def _merged(self, channel: int) -> bool:
        partner = channel ^ 1
        return self._timebase < _FAST_TIMEBASE and not self._channels[partner].enabled

    def _control(self, length: int) -> lowlevel.AcquisitionControl:
        control = lowlevel.AcquisitionControl()
        control.channelMask = sum(1 << c for c in self.enabled_channels())
        control.timebase = self._timebase
        control.triggerSource = NO_TRIGGER_SOURCE if self._trigger_source is None else self._trigger_source
        control.triggerPosition = self._trigger_position
        control.recordLength = length
        return control

    def _volts(self, channel: int, codes: np.ndarray) -> np.ndarray:
        state = self._channels[channel]
        return units.code_to_volts(codes, self._position_code(state.position), state.range_step)

    def _start(self, length: int, length_mode: int) -> None:
        self._send_unsent()
        self._command("dsoKXSetHTriggerLength", length, self._trigger_position, self._timebase, length_mode)
        self._command("dsoKXInitSDRam")
        self._command("dsoKXStartCollectData")
        self._command("dsoKXStartTrigger")

    def _timeout(self, timeout: Optional[float], length: int) -> float:
        if timeout is None:
            return 1.0 + 2.0 * length * self._group_period()
        return _number("timeout", timeout, 0.0)

    def _wait_armed(self, timeout: float) -> None:
        deadline = _time.monotonic() + timeout
        while self._lib.dsoKXGetState(self.device) not in (STATE_ARMED, STATE_ARMED + 1, STATE_COMPLETE):
            if _time.monotonic() > deadline:
                raise InstrumentError(f"the instrument at DeviceIndex {self.device} did not start collecting "
                                      f"within {timeout:g} s", function="dsoKXGetState", device=self.device)

    def _wait_complete(self, timeout: float, force: bool) -> None:
        deadline = _time.monotonic() + timeout
        forced = False
        while self._lib.dsoKXGetState(self.device) != STATE_COMPLETE:
            if _time.monotonic() > deadline:
                if not force or forced:
                    raise InstrumentError(
                        f"no complete record within {timeout:g} s on the instrument at DeviceIndex "
                        f"{self.device}: check the trigger source and level, or capture with force=True",
                        function="dsoKXGetState", device=self.device)
                self._command("dsoKXForceTrigger")
                forced = True
                deadline = _time.monotonic() + timeout

    def _check_channels_for_a_trigger(self) -> None:
        """A record needs a channel on, and the trigger a source that is on
        (as the command-line tool asks), or it could only time out."""
        if not self.enabled_channels():
            raise ValueError("no channel is on; switch one on with set_channel()")
        source = self._trigger_source
        if source is not None and not self._channels[source].enabled:
            raise ValueError(f"the trigger source, channel {source}, is off; switch it on with "
                             f"set_channel({source}) or trigger on another with set_trigger()")

    def _check_stream_timebase(self, stream: str, fastest: int) -> None:
        if self._timebase < fastest:
            raise ValueError(f"{self.time_per_div:g} s/div is too fast for a {stream}; a {stream} keeps up from "
                             f"{units.SECONDS_PER_DIV[fastest]:g} to {units.SECONDS_PER_DIV[-1]:g} s/div")

    def capture(self, length: int = 10240, *, force: bool = False, timeout: Optional[float] = None) -> Record:
        """Captures one triggered record of ``length`` samples per channel.

        Waits up to ``timeout`` seconds (default: one second plus twice the
        record's duration) for the record; with ``force`` the trigger is
        forced when it has not come by then."""
        length = _integer("length", length, 1, MAX_RECORD_LENGTH)
        self._check_channels_for_a_trigger()
        timeout = self._timeout(timeout, length)
        read = -(-length // READ_GRANULE) * READ_GRANULE
        self._start(read, 0)
        self._wait_complete(timeout, force)
        buffers = [np.zeros(read, dtype=np.uint16) for _ in CHANNELS]
        control = self._control(read)
        self._command("dsoKXGetData", *(_pointer(b, lowlevel.c_uint16) for b in buffers),
                      ctypes.byref(control))
        # Cut the extra samples so the trigger keeps its share of the record.
        read_trigger = math.ceil(self._trigger_position * read / 100)
        first = min(max(read_trigger - math.ceil(self._trigger_position * length / 100), 0), read - length)
        trigger_index = read_trigger - first
        volts, codes, times = {}, {}, {}
        for c in self.enabled_channels():
            period = self._group_period() / (2 if self._merged(c) else 1)
            codes[c] = buffers[c][first:first + length].copy()
            volts[c] = self._volts(c, codes[c])
            times[c] = (np.arange(length) - trigger_index) * period
        return Record(volts=volts, codes=codes, times=times, trigger_index=trigger_index, timebase=self._timebase,
                      settings=self.settings())

    def settings(self) -> dict:
        """The settings this Scope sent, in physical units."""
        return {
            "channels": {c: {"volts_per_div": units.VOLTS_PER_DIV[s.range_step], "position": s.position}
                         for c, s in enumerate(self._channels) if s.enabled},
            "time_per_div": self.time_per_div,
            "timebase": self._timebase,
            "trigger": {"source": self._trigger_source, "level": self._trigger_level,
                        "position": self._trigger_position},
        }

    def _stream_period(self) -> float:
        return self._group_period() * (4 if self._timebase >= _SLOW_TIMEBASE else 1)

    def scan(self, length: int = 10240, *, timeout: Optional[float] = None) -> Iterator[Chunk]:
        """Watches a record fill: yields the record so far (a :class:`Chunk`
        whose ``progress`` counts the samples delivered) until it is complete.

        The first chunk comes once the instrument holds the share of the
        record before the trigger position (waiting up to ``timeout`` seconds)."""
        length = _integer("length", length, 1, MAX_RECORD_LENGTH)
        self._check_channels_for_a_trigger()
        self._check_stream_timebase("scan", units.FASTEST_SCAN_TIMEBASE)
        groups = length * (4 if self._timebase >= _SLOW_TIMEBASE else 1)
        return self._scan(length, self._timeout(timeout, groups))

    def _scan(self, length: int, timeout: float) -> Iterator[Chunk]:
        # At slow timebases each delivered sample stands for four groups.
        self._start(length, 1)
        self._wait_armed(timeout)
        buffers = [np.zeros(length, dtype=np.uint16) for _ in CHANNELS]
        pointers = [_pointer(b, lowlevel.c_uint16) for b in buffers]
        control = self._control(length)
        period = self._stream_period()
        trigger_index = math.ceil(self._trigger_position * length / 100)
        # Each call after the first delivers at least 32 samples; a scan that
        # stalls for longer than that would take is reported, not waited on.
        for _ in range(length // 32 + 8):
            before = control.readProgress
            self._command("dsoSDKXGetScanData", *pointers, ctypes.byref(control))
            done = min(control.readProgress, length)
            if done > before or done == length:
                yield Chunk(volts={c: self._volts(c, buffers[c][:done].copy()) for c in self.enabled_channels()},
                            time=(np.arange(done) - trigger_index) * period, progress=done)
            if done >= length:
                return
        raise InstrumentError(f"the scan on the instrument at DeviceIndex {self.device} stopped making progress",
                              function="dsoSDKXGetScanData", device=self.device)

    def roll(self, chunks: Optional[int] = None) -> Iterator[Chunk]:
        """A scrolling trace: yields 32 new samples per channel at a time, for
        ``chunks`` chunks or until the iteration is closed; roll mode is
        switched off again at the end."""
        if chunks is not None:
            chunks = _integer("chunks", chunks, 1, 2**63 - 1)
        if not self.enabled_channels():
            raise ValueError("no channel is on; switch one on with set_channel()")
        self._check_stream_timebase("roll", units.FASTEST_ROLL_TIMEBASE)
        return self._roll(chunks)

    def _roll(self, chunks: Optional[int]) -> Iterator[Chunk]:
        self._send_unsent()
        self._command("dsoKXOpenRollMode")
        try:
            self._command("dsoKXInitSDRam")
            self._command("dsoKXStartCollectData")
            self._command("dsoKXStartRoll")
            buffers = [np.zeros(32, dtype=np.uint16) for _ in CHANNELS]
            pointers = [_pointer(b, lowlevel.c_uint16) for b in buffers]
            control = self._control(32)
            control.readProgress = 0
            # The first call only drains what the roll start set up, and reports 0.
            self._lib.dsoKXGetRollData(self.device, *pointers, ctypes.byref(control))
            period = self._group_period() * 4
            delivered = 0
            while chunks is None or delivered < chunks:
                self._command("dsoKXGetRollData", *pointers, ctypes.byref(control))
                start = delivered * 32
                yield Chunk(volts={c: self._volts(c, buffers[c].copy()) for c in self.enabled_channels()},
                            time=(start + np.arange(32)) * period, progress=start + 32)
                delivered += 1
        finally:
            self._lib.dsoKXCloseRollMode(self.device)

    # ---- generator ----

    def generate(self, waveform: Waveform = "sine", frequency: float = 1e3, amplitude: float = 1.0,
                 offset: float = 0.0) -> np.ndarray:
        """Plays a waveform on the generator output and switches it on.

        ``waveform``: "sine", "square" or "triangle" (scaled by ``amplitude``
        volts peak around ``offset``), an array of volts for one period
        (resampled), or a function of the phase 0..1 giving volts.  The
        output spans -2.5..+2.5 V.  Returns the table of codes sent."""
        frequency = _number("frequency", frequency, units.GENERATOR_LOWEST_HZ, units.GENERATOR_HIGHEST_HZ)
        amplitude = _number("amplitude", amplitude, 0.0)
        offset = _number("offset", offset)
        shape = self._shape(waveform, amplitude, offset)
        # Check the output range on a fine grid of one period before sending.
        probe = shape(np.linspace(0.0, 1.0, 4096, endpoint=False))
        limit = units.GENERATOR_VOLTS_PER_CODE * units.GENERATOR_ZERO_CODE
        if not np.all(np.isfinite(probe)) or probe.min() < -limit - 1e-9 or probe.max() > limit + 1e-9:
            raise ValueError(f"the waveform leaves the generator's range of -{limit:g}..+{limit:g} V")
        points = lowlevel.c_uint16()
        periods = lowlevel.c_uint16()
        self._command("ddsSetFrequency", frequency, ctypes.byref(points), ctypes.byref(periods))
        count = points.value
        phase = (np.arange(count) * periods.value / count) % 1.0
        table = units.generator_volts_to_code(shape(phase))
        self._command("ddsDownload", count, _pointer(table, lowlevel.c_uint16))
        self._command("ddsSetOnOff", 1)
        return table

    @staticmethod
    def _shape(waveform: Waveform, amplitude: float, offset: float) -> Callable[[np.ndarray], np.ndarray]:
        named = {
            "sine": lambda p: np.sin(2 * np.pi * p),
            "square": lambda p: np.where(p < 0.5, 1.0, -1.0),
            "triangle": lambda p: 1.0 - 4.0 * np.abs(((p + 0.25) % 1.0) - 0.5),
        }
        if isinstance(waveform, str):
            if waveform not in named:
                raise ValueError(f"waveform must be one of {', '.join(named)}, an array or a function")
            base = named[waveform]
            return lambda p: offset + amplitude * base(p)
        if callable(waveform):
            return lambda p: np.asarray(waveform(p), dtype=np.float64) * np.ones_like(p)
        samples = np.asarray(waveform, dtype=np.float64)
        if samples.ndim != 1 or samples.size < 2:
            raise ValueError("a waveform array must hold at least two values of one period")
        grid = np.arange(samples.size + 1) / samples.size
        looped = np.append(samples, samples[0])
        return lambda p: np.interp(p, grid, looped)

    def generator_off(self) -> None:
        """Switches the generator output off."""
        self._command("ddsSetOnOff", 0)

    def set_sync_output(self, on: bool) -> None:
        """Switches the generator's sync output."""
        self._command("ddsSetSyncOut", 1 if on else 0)

    # ---- maintenance ----

    def info(self) -> Info:
        """The serial number (None when the instrument holds none) and version numbers."""
        serial = (lowlevel.c_uint8 * 8)()
        has_serial = self._lib.dsoGetDeviceSN(self.device, serial)
        text = None
        if has_serial:
            raw = bytes(serial)
            text = raw.decode("ascii") if all(32 <= b < 127 for b in raw) else raw.hex().upper()
        return Info(serial=text, hardware_version=int(self._lib.dsoGetHardVersion(self.device)),
                    fpga_version=int(self._lib.dsoGetFPGAVersion(self.device)))

    def read_calibration(self, words: int = CALIBRATION_WORDS) -> np.ndarray:
        """The instrument's calibration table (the first ``words`` words)."""
        words = _integer("words", words, 0, MAX_CALIBRATION_WORDS)
        table = np.zeros(words, dtype=np.uint16)
        self._command("dsoKXReadCalibrationData", _pointer(table, lowlevel.c_uint16), words)
        return table

    def write_calibration(self, table: Sequence[int]) -> None:
        """Stores a calibration table (at most 4096 words) in the instrument."""
        words = _words(table, "table")
        if words.size > MAX_CALIBRATION_WORDS:
            raise ValueError(f"a calibration table holds at most {MAX_CALIBRATION_WORDS} words")
        if words.size == 0:
            raise ValueError("a calibration table holds at least one word; an empty one would write nothing")
        self._command("dsoKXWriteCalibrationData", _pointer(words, lowlevel.c_uint16), words.size)

    def use_calibration(self, table: Sequence[int]) -> None:
        """Places the traces with this table (72 words) from now on."""
        self._calibration = _words(table, "table", CALIBRATION_WORDS)
        self.calibration_source = "given"

    def read_hard_info(self) -> bytes:
        """The 68-byte hardware information block."""
        block = (lowlevel.c_uint8 * HARD_INFO_BYTES)()
        self._command("dsoGetHardInfo", block)
        return bytes(block)

    def write_hard_info(self, block: bytes) -> None:
        """Stores a 68-byte hardware information block."""
        data = _bytes(block, "block", HARD_INFO_BYTES)
        self._command("dsoSetHardInfo", data)

    def read_flash(self) -> bytes:
        """The whole 512 KiB flash image."""
        image = (lowlevel.c_uint8 * FLASH_BYTES)()
        self._command("dsoReadFlash", image)
        return bytes(image)

    def write_flash(self, image: bytes) -> None:
        """Writes a whole 512 KiB flash image."""
        data = _bytes(image, "image", FLASH_BYTES)
        self._command("dsoWriteFlash", data)

    def select_bus(self, bus: str) -> None:
        """Selects the instrument's internal bus: "usb" or "spi"."""
        names = {"usb": "dsoSetUSBBus", "spi": "dsoSetSPIBus"}
        if bus not in names:
            raise ValueError(f"bus must be \"usb\" or \"spi\", not {bus!r}")
        self._command(names[bus])

    def network(self) -> Network:
        """The instrument's network record."""
        address, second, third = lowlevel.c_uint32(), lowlevel.c_uint32(), lowlevel.c_uint32()
        value16 = lowlevel.c_uint16()
        hardware = (lowlevel.c_uint8 * 6)()
        byref = ctypes.byref
        self._command("dsoUSBModeGetIPAddr", byref(address), byref(second), byref(third), byref(value16), hardware)
        return Network(address.value, second.value, third.value, value16.value, bytes(hardware))

    def set_network(self, address: Union[int, str], second: Union[int, str], third: Union[int, str],
                    value16: int, hardware_address: bytes) -> None:
        """Stores the network record; addresses as 32-bit numbers or dotted text."""
        values = [_address(name, v) for name, v in (("address", address), ("second", second), ("third", third))]
        value16 = _integer("value16", value16, 0, 0xFFFF)
        hardware = _bytes(hardware_address, "hardware_address", 6)
        self._command("dsoUSBModeSetIPAddr", *values, value16, hardware)

    def lan_enabled(self) -> bool:
        """Whether the LAN interface is enabled (False also when the query fails)."""
        return bool(self._lib.dsoGetLANEnable(self.device))

    def set_lan(self, on: bool) -> None:
        self._command("dsoOpenLan", 1 if on else 0)

    def wifi_power_on(self) -> None:
        self._command("dsoOpenWIFIPower")

    def reset_wifi(self) -> None:
        self._command("dsoResetWIFI")

    def frequency_counter(self) -> int:
        """The hardware frequency counter's reading (0 also when the query fails)."""
        return int(self._lib.dsoKXGetHardFC(self.device))

    def reset_counter(self) -> None:
        self._command("dsoKXResetCnter")


def _bytes(value, name: str, count: int):
    if not isinstance(value, (bytes, bytearray, memoryview)):
        raise TypeError(f"{name} must be bytes, not {type(value).__name__}")
    data = bytes(value)
    if len(data) != count:
        raise ValueError(f"{name} must be {count} bytes, not {len(data)}")
    return (lowlevel.c_uint8 * count).from_buffer_copy(data)


def _address(name: str, value) -> int:
    if isinstance(value, str):
        try:
            return int(ipaddress.IPv4Address(value))
        except ValueError:
            raise ValueError(f"{name} must be a dotted IPv4 address or a 32-bit number, not {value!r}") from None
    return _integer(name, value, 0, 0xFFFFFFFF)
