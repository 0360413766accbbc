"""The high-level layer against the simulated bench: what a script gets back
is the signal that was put in, failures raise, bad arguments raise before
anything reaches the library."""

import numpy as np
import pytest

import morvane
from conftest import require
from morvane import units

CAPTURE_EXPORTS = ("dsoKXSetSampleRate", "dsoKXSetCHAndTrigger", "dsoKXSetCHPos", "dsoKXSetVTriggerLevel",
                   "dsoKXSetHTriggerLength", "dsoKXInitSDRam", "dsoKXStartCollectData", "dsoKXStartTrigger",
                   "dsoKXGetState", "dsoKXGetData")
GENERATOR_EXPORTS = ("ddsSetFrequency", "ddsDownload", "ddsSetOnOff")


def shape_volts(shape, phase):
    """The bench's shapes, each rising through its offset at phase 0."""
    phase = np.mod(phase, 1.0)
    if shape == "sine":
        return np.sin(2 * np.pi * phase)
    if shape == "square":
        return np.where(phase < 0.5, 1.0, -1.0)
    return 1.0 - 4.0 * np.abs(((phase + 0.25) % 1.0) - 0.5)  # triangle


def away_from_edges(shape, phase, margin):
    """Samples a square's edges do not make ambiguous."""
    if shape != "square":
        return np.ones_like(phase, dtype=bool)
    phase = np.mod(phase, 0.5)
    return (phase > margin) & (phase < 0.5 - margin)


@pytest.fixture
def scope(lib, bench):
    require(lib, *CAPTURE_EXPORTS)
    return morvane.open()


CAPTURES = [
    # shape, frequency Hz, amplitude V, volts/div, time/div, length, trigger position %, bench
    ("sine", 1e3, 0.5, 0.2, 200e-6, 10240, 50, "0"),
    ("triangle", 5e3, 2.0, 1.0, 50e-6, 4000, 10, "0"),
    ("square", 2e2, 0.04, 0.01, 1e-3, 3001, 90, "0"),
    ("sine", 1e5, 3.0, 10.0, 2e-6, 1024, 0, "0:full"),
    ("sine", 50.0, 1.0, 0.5, 5e-3, 2048, 100, "0"),
]


@pytest.mark.parametrize("shape, frequency, amplitude, volts_per_div, time_per_div, length, position, description",
                         CAPTURES, ids=lambda v: str(v))
def test_a_capture_holds_the_signal_put_in(lib, shape, frequency, amplitude, volts_per_div, time_per_div, length,
                                           position, description):
    require(lib, *CAPTURE_EXPORTS)
    with morvane.simulate(description) as bench:
        bench.set_input(0, shape, frequency, amplitude)
        scope = morvane.open()
        scope.set_channel(0, volts_per_div=volts_per_div)
        scope.set_timebase(time_per_div=time_per_div)
        scope.set_trigger(source=0, level=0.0, position=position)
        record = scope.capture(length=length)

    assert record.channels == (0,)
    volts, time = record.volts[0], record.time
    assert volts.shape == time.shape == (length,)
    period = units.sample_period(units.DIVISION_FACTORS[units.timebase_index(time_per_div)])
    assert np.allclose(np.diff(time), period)
    assert record.trigger_index == -(-position * length // 100)
    assert time[0] == pytest.approx(-record.trigger_index * period)
    # The trigger lies where the signal rises through 0 V, within one sample.
    expected = amplitude * shape_volts(shape, frequency * time)
    keep = away_from_edges(shape, frequency * time, 2 * frequency * period)
    code_step = volts_per_div / units.CODES_PER_DIV
    slope = amplitude * frequency * period * (4 if shape == "triangle" else 2 * np.pi)
    assert np.max(np.abs(volts - expected)[keep]) <= code_step + slope
    assert record.codes[0].dtype == np.uint16 and record.codes[0].max() <= 255


def test_channels_in_one_record_keep_their_own_ranges_and_offsets(scope, bench):
    bench.set_input(0, "sine", 1e3, 0.5)
    bench.set_input(1, "dc", offset=1.5)
    bench.set_input(2, "dc", offset=-0.03)
    bench.set_input(3, "square", 1e3, 4.0)
    for channel, volts_per_div, position in ((0, 0.2, 0.0), (1, 0.5, -2.0), (2, 0.01, 3.0), (3, 1.0, 1.0)):
        scope.set_channel(channel, volts_per_div=volts_per_div, position=position)
    scope.set_timebase(time_per_div=100e-6)
    scope.set_trigger(source=0, level=0.25, position=25)
    record = scope.capture(length=5000)

    assert record.channels == (0, 1, 2, 3)
    trigger = record.trigger_index
    assert record.volts[0][trigger - 1] < 0.25 <= record.volts[0][trigger] + 0.008
    assert np.allclose(record.volts[1], 1.5, atol=0.02)
    assert np.allclose(record.volts[2], -0.03, atol=0.0004)
    assert set(np.round(record.volts[3], 1)) <= {-4.0, 4.0}


def test_one_channel_of_a_pair_at_the_top_rate_gets_both_lanes(scope, bench):
    bench.set_input(0, "sine", 2e6, 1.0)
    scope.set_channel(0, volts_per_div=0.5)
    scope.set_timebase(time_per_div=500e-9)
    scope.set_trigger(source=0, level=0.0, position=50)
    record = scope.capture(length=2000)

    time = record.time
    assert np.allclose(np.diff(time), 5e-9)  # the two lanes interleave: twice the rate
    expected = np.sin(2 * np.pi * 2e6 * time)
    assert np.max(np.abs(record.volts[0] - expected)) <= 0.02 + 2 * np.pi * 2e6 * 5e-9


def test_a_forced_capture_of_a_signal_that_never_crosses_the_level(scope, bench):
    bench.set_input(0, "dc", offset=-0.4)
    scope.set_channel(0, volts_per_div=0.2)
    scope.set_timebase(time_per_div=10e-6)
    scope.set_trigger(source=0, level=0.5)
    with pytest.raises(morvane.InstrumentError, match="no complete record"):
        scope.capture(length=1000, timeout=0.05)
    record = scope.capture(length=1000, timeout=0.05, force=True)
    assert np.allclose(record.volts[0], -0.4, atol=0.01)


def zero_crossings(time, volts):
    rising = np.flatnonzero((volts[:-1] < 0) & (volts[1:] >= 0))
    return time[rising]


@pytest.mark.parametrize("time_per_div, frequency, length, sample_period", [
    (100e-6, 2e3, 6000, 0.5e-6),  # one sample per group
    (0.1, 0.5, 2000, 4 * 99999 * 5e-9),  # 50 ms/div and slower: one sample per four groups
], ids=["fast", "slow"])
def test_scan_delivers_the_record_as_it_fills(scope, bench, time_per_div, frequency, length, sample_period):
    require(scope._lib, "dsoSDKXGetScanData")
    bench.set_input(0, "sine", frequency, 0.8)
    scope.set_channel(0, volts_per_div=0.2)
    scope.set_timebase(time_per_div=time_per_div)
    chunks = list(scope.scan(length=length))

    progress = [chunk.progress for chunk in chunks]
    assert progress == sorted(set(progress)) and progress[-1] == length and len(chunks) > 2
    for earlier, later in zip(chunks, chunks[1:]):
        assert np.array_equal(later.volts[0][:earlier.progress], earlier.volts[0])
    final = chunks[-1]
    assert np.allclose(np.diff(final.time), sample_period)
    assert np.max(np.abs(final.volts[0])) == pytest.approx(0.8, abs=0.01)
    assert np.diff(zero_crossings(final.time, final.volts[0])) == pytest.approx(1 / frequency, rel=0.01)


def test_roll_scrolls_without_end_in_chunks_of_32(scope, bench):
    require(scope._lib, "dsoKXOpenRollMode", "dsoKXStartRoll", "dsoKXGetRollData", "dsoKXCloseRollMode")
    bench.set_input(0, "sine", 1e3, 0.5)
    scope.set_channel(0, volts_per_div=0.2)
    scope.set_timebase(time_per_div=1e-3)  # the fastest roll: 5 us per group, four groups per roll sample
    chunks = list(scope.roll(chunks=25))

    assert [chunk.progress for chunk in chunks] == [32 * (n + 1) for n in range(25)]
    time = np.concatenate([chunk.time for chunk in chunks])
    volts = np.concatenate([chunk.volts[0] for chunk in chunks])
    assert np.allclose(np.diff(time), 20e-6)
    assert np.max(np.abs(volts)) == pytest.approx(0.5, abs=0.01)
    assert np.diff(zero_crossings(time, volts)) == pytest.approx(1e-3, rel=0.01)
    # Roll mode is off again: a triggered capture works afterwards.
    scope.set_trigger(source=0, level=0.0)
    assert len(scope.capture(length=500)) == 500


GENERATED = [
    ("sine", 1e3, 1.0, 0.0),
    ("square", 5e3, 2.0, 0.0),
    ("triangle", 500.0, 0.5, 0.5),
    (np.array([0.0, 1.0, 2.0, 1.0, 0.0, -1.0, -2.0, -1.0]), 2e3, None, None),
    (lambda phase: 1.5 * np.sin(2 * np.pi * phase) ** 3, 1e3, None, None),
]


@pytest.mark.parametrize("waveform, frequency, amplitude, offset", GENERATED,
                         ids=["sine", "square", "triangle+offset", "array", "function"])
def test_the_generator_loops_back_into_a_wired_input(scope, bench, waveform, frequency, amplitude, offset):
    require(scope._lib, *GENERATOR_EXPORTS)
    bench.wire_generator(2)
    scope.set_channel(2, volts_per_div=0.5)
    scope.set_timebase(time_per_div=100e-6)
    kwargs = {} if amplitude is None else {"amplitude": amplitude, "offset": offset}
    table = scope.generate(waveform, frequency, **kwargs)
    shape = scope._shape(waveform, amplitude or 0.0, offset or 0.0)
    expected_level = shape(np.linspace(0, 1, 1000, endpoint=False))
    scope.set_trigger(source=2, level=float(np.mean(expected_level)) + 0.01, position=50)
    record = scope.capture(length=8000)

    assert 2000 <= len(table) <= 4096
    volts = record.volts[2]
    assert volts.max() == pytest.approx(expected_level.max(), abs=0.03)
    assert volts.min() == pytest.approx(expected_level.min(), abs=0.03)
    # One period later the output repeats itself.
    samples_per_period = int(round(1 / frequency / units.sample_period(units.DIVISION_FACTORS[scope.timebase])))
    repeat = np.abs(volts[samples_per_period:] - volts[:-samples_per_period])
    assert np.median(repeat) <= 0.03
    scope.generator_off()
    record = scope.capture(length=1000, force=True, timeout=0.05)
    assert np.allclose(record.volts[2], 0.0, atol=0.03)


def test_maintenance_round_trips_through_the_instrument(scope, lib):
    require(lib, "dsoKXReadCalibrationData", "dsoKXWriteCalibrationData", "dsoSetHardInfo", "dsoGetHardInfo",
            "dsoGetDeviceSN", "dsoGetHardVersion", "dsoGetFPGAVersion", "dsoUSBModeSetIPAddr",
            "dsoUSBModeGetIPAddr", "dsoSetUSBBus", "dsoSetSPIBus", "dsoOpenLan", "dsoGetLANEnable")
    table = np.arange(100, 172, dtype=np.uint16) * 7
    scope.write_calibration(table)
    assert np.array_equal(scope.read_calibration(), table)
    assert np.array_equal(scope.read_calibration(4), table[:4])

    assert scope.info().serial is None  # a new instrument's store is erased
    block = bytes(range(68))
    scope.write_hard_info(block)
    assert scope.read_hard_info() == block
    assert scope.info().serial == "\"#$%&'()"  # printable serials read as text
    scope.write_hard_info(bytes(34) + bytes(range(0xF0, 0xF8)) + bytes(26))
    assert scope.info().serial == "F0F1F2F3F4F5F6F7"  # others as hexadecimal
    scope.write_hard_info(bytes(34) + b"MV-00042" + bytes(26))
    assert scope.info().serial == "MV-00042"

    scope.set_network("192.168.7.20", 0xFFFFFF00, "192.168.7.1", 5025, bytes([2, 0, 0x5E, 0x10, 0x20, 0x30]))
    network = scope.network()
    assert (network.address_text, network.second, network.third, network.value16, network.hardware_address) == (
        "192.168.7.20", 0xFFFFFF00, int(__import__("ipaddress").IPv4Address("192.168.7.1")), 5025,
        bytes([2, 0, 0x5E, 0x10, 0x20, 0x30]))
    scope.select_bus("spi")
    scope.select_bus("usb")
    scope.set_lan(True)


def test_the_flash_image_round_trips(scope, lib):
    require(lib, "dsoWriteFlash", "dsoReadFlash")
    image = bytes((i * 7 + i // 64) & 0xFF for i in range(524288))
    scope.write_flash(image)
    assert scope.read_flash() == image


def test_an_absent_instrument_raises(lib):
    with morvane.simulate("3"):
        assert morvane.find() == [3]
        with pytest.raises(morvane.NoInstrumentError, match="DeviceIndex 0"):
            morvane.Scope(0)
        assert morvane.open().device == 3
    with morvane.simulate("40"):  # beyond the 32 entries a search covers
        with pytest.raises(morvane.NoInstrumentError, match="no instrument found"):
            morvane.open()
        assert morvane.Scope(40).device == 40


def test_an_instrument_that_goes_away_raises_naming_the_call(lib):
    require(lib, "dsoKXSetSampleRate")
    bench = morvane.simulate("0")
    scope = morvane.Scope(0)
    bench.remove()
    with pytest.raises(morvane.InstrumentError, match="dsoKXSetSampleRate failed on the instrument at "
                                                      "DeviceIndex 0") as raised:
        scope.set_timebase(time_per_div=1e-3)
    assert (raised.value.function, raised.value.device) == ("dsoKXSetSampleRate", 0)


BAD_CALLS = [
    ("set_channel", (4,), {"volts_per_div": 1.0}, ValueError, "channel must be 0..3"),
    ("set_channel", (True,), {}, TypeError, "channel must be an integer"),
    ("set_channel", (0,), {"volts_per_div": 0.3}, ValueError, "not a range"),
    ("set_channel", (0,), {"volts_per_div": 2.0}, ValueError, "cannot tell them apart"),
    ("set_channel", (0,), {"volts_per_div": float("nan")}, ValueError, "finite"),
    ("set_channel", (0,), {"position": 5.0}, ValueError, "position"),
    ("set_channel", (0,), {"enabled": "yes"}, TypeError, "enabled"),
    ("set_timebase", (3e-3,), {}, ValueError, "not a timebase"),
    ("set_timebase", (), {"index": 38}, ValueError, "index must be 0..37"),
    ("set_timebase", (1e-3,), {"index": 5}, TypeError, "either"),
    ("set_trigger", (), {"source": 7}, ValueError, "channel"),
    ("set_trigger", (), {"position": 101}, ValueError, "position must be 0..100"),
    ("set_trigger", (), {"level": 100.0}, ValueError, "outside channel 0's screen"),
    ("capture", (), {"length": 0}, ValueError, "length must be 1..16776064"),
    ("capture", (), {"length": 0xFFFB81}, ValueError, "length"),
    ("capture", (), {"length": 1000.0}, TypeError, "length must be an integer"),
    ("capture", (), {}, ValueError, "no channel is on"),
    ("scan", (), {"length": -1}, ValueError, "length"),
    ("roll", (), {"chunks": 0}, ValueError, "chunks"),
    ("generate", ("sawtooth",), {}, ValueError, "waveform must be one of"),
    ("generate", ("sine", 0.5), {}, ValueError, "frequency"),
    ("generate", ("sine", 2e8), {}, ValueError, "frequency"),
    ("generate", ("sine", 1e3, 3.0), {}, ValueError, "leaves the generator's range"),
    ("generate", (np.array([0.0, np.inf]),), {}, ValueError, "range"),
    ("generate", ([1.0],), {}, ValueError, "at least two"),
    ("read_calibration", (4097,), {}, ValueError, "words"),
    ("write_calibration", (np.zeros(4097, dtype=np.uint16),), {}, ValueError, "at most 4096"),
    ("write_calibration", ([1, -1],), {}, ValueError, "integers 0..65535"),
    ("write_calibration", ([],), {}, ValueError, "at least one word"),
    ("write_hard_info", (bytes(67),), {}, ValueError, "68 bytes"),
    ("write_hard_info", ("text",), {}, TypeError, "bytes"),
    ("write_flash", (bytes(100),), {}, ValueError, "524288 bytes"),
    ("select_bus", ("i2c",), {}, ValueError, "usb"),
    ("set_network", ("300.1.1.1", 0, 0, 0, bytes(6)), {}, ValueError, "IPv4"),
    ("set_network", (0, 0, 0, 0x10000, bytes(6)), {}, ValueError, "value16"),
    ("set_network", (0, 0, 0, 0, bytes(5)), {}, ValueError, "6 bytes"),
]


@pytest.mark.parametrize("method, arguments, keywords, error, message", BAD_CALLS,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(BAD_CALLS)])
def test_argument_errors_raise_before_anything_is_sent(bench, recorder, method, arguments, keywords, error,
                                                       message):
    scope = morvane.Scope(0, library=recorder)
    recorder.calls.clear()
    with pytest.raises(error, match=message):
        getattr(scope, method)(*arguments, **keywords)
    assert recorder.calls == []


@pytest.mark.parametrize("arguments, error", [((-1,), ValueError), ((65536,), ValueError), (("0",), TypeError)])
def test_a_bad_device_index_raises_before_anything_is_sent(recorder, arguments, error):
    with pytest.raises(error, match="device"):
        morvane.Scope(*arguments, library=recorder)
    assert recorder.calls == []


@pytest.mark.parametrize("call, message", [
    (lambda bench: bench.set_input(4, "sine"), "channel must be"),
    (lambda bench: bench.set_input(0, "sawtooth"), "shape"),
    (lambda bench: bench.set_input(0, "sine", -1.0), "frequency"),
    (lambda bench: bench.wire_generator(9), "channel"),
    (lambda bench: morvane.simulate("0,x"), "cannot read"),
])
def test_bench_arguments_are_checked(bench, call, message):
    with pytest.raises(ValueError, match=message):
        call(bench)


class OptionRecorder:
    """Stands in for the bench library's option call and keeps what reached it."""

    def __init__(self):
        self.calls = []

    def morvaneSimSetOption(self, device, key, value):
        self.calls.append((device, key, value))
        return 1


@pytest.mark.parametrize("arguments, error, message", [
    (("serial", "A", 65536), ValueError, "device must be a DeviceIndex 0..65535"),  # once instrument 0
    (("serial", "A", 2**40 + 1), ValueError, "device"),  # once instrument 1
    (("serial", "A", -1), ValueError, "device"),
    (("serial", "A", True), ValueError, "device"),
    (("serial", "A", "0"), ValueError, "device"),
    (("serial", "AB\0CD"), ValueError, "without NUL"),  # once cut to "AB"
    (("ser\0ial", "AB"), ValueError, "key must be ASCII text without NUL"),
    (("serial", "\u00b5"), ValueError, "ASCII"),
    (("serial", 5), TypeError, "value must be a string"),
    (("", "5"), ValueError, "key must not be empty"),
])
def test_bench_options_are_checked_before_anything_is_sent(bench, arguments, error, message):
    real, bench._sim = bench._sim, OptionRecorder()
    try:
        with pytest.raises(error, match=message):
            bench.set_option(*arguments)
        assert bench._sim.calls == []
    finally:
        bench._sim = real
