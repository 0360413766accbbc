"""Records saved and loaded: .npz, .csv and sigrok sessions round trip, and
Debian's sigrok-cli reads the sessions the module writes."""

import shutil
import subprocess
import zipfile

import numpy as np
import pytest

import morvane
from conftest import require

FORMATS = ("npz", "csv", "sr")


def sigrok_cli():
    path = shutil.which("sigrok-cli")
    if not path:
        pytest.fail("sigrok-cli is missing: run scripts/install-deps")
    return path


def synthetic(channels=(0, 1), length=2000, period=1e-6, trigger_index=500, timebase=17):
    """A record as a capture gives it, without an instrument."""
    volts = {c: np.round(np.sin(np.arange(length) * (c + 1) * 2 * np.pi / 400) * (c + 1) * 0.25, 2)
             for c in channels}
    times = {c: (np.arange(length) - trigger_index) * period for c in channels}
    codes = {c: np.full(length, 128 + c, dtype=np.uint16) for c in channels}
    settings = {"channels": {c: {"volts_per_div": 0.5, "position": 0.0} for c in channels},
                "time_per_div": 2e-4, "timebase": timebase, "trigger": {"source": 0, "level": 0.0, "position": 25}}
    return morvane.Record(volts=volts, codes=codes, times=times, trigger_index=trigger_index, timebase=timebase,
                          settings=settings)


def sigrok_show(path):
    result = subprocess.run([sigrok_cli(), "-i", str(path), "--show"], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    shown = {"channels": []}
    for line in result.stdout.splitlines():
        if line.startswith("Samplerate: "):
            shown["rate"] = int(line.split(": ")[1])
        elif line.startswith("- ") and line.endswith(": analog"):
            shown["channels"].append(line[2:-len(": analog")])
        elif line.startswith("Analog sample count: "):
            shown["samples"] = int(line.split(": ")[1])
    return shown


def sigrok_values(path, names):
    """The table of sigrok-cli's CSV output (0.7.2 echoes the samples first and
    aborts on its way out after writing everything)."""
    result = subprocess.run([sigrok_cli(), "-i", str(path), "-O", "csv:label=channel"], capture_output=True,
                            text=True, timeout=120)
    lines = result.stdout.splitlines()
    start = lines.index(",".join(names)) + 1
    return np.array([[float(cell) for cell in line.split(",")] for line in lines[start:] if line])


@pytest.mark.parametrize("kind", FORMATS)
def test_a_capture_comes_back_as_it_was_saved(bench, lib, tmp_path, kind):
    require(lib, "dsoKXGetData")
    bench.set_input(0, "sine", 1e3, 0.5)
    scope = morvane.open()
    scope.set_channel(0, volts_per_div=0.2)
    scope.set_channel(2, volts_per_div=1.0)
    scope.set_timebase(time_per_div=200e-6)
    scope.set_trigger(source=0, level=0.0, position=25)
    record = scope.capture(length=3000)
    path = tmp_path / f"take.{kind}"
    record.save(path)
    loaded = morvane.load(path)

    assert loaded.channels == record.channels == (0, 2)
    assert loaded.trigger_index == record.trigger_index
    assert loaded.timebase == record.timebase
    assert loaded.settings == record.settings
    np.testing.assert_allclose(loaded.time, record.time, rtol=0, atol=1e-12)
    for c in record.channels:
        if kind == "sr":  # float32 in the file
            np.testing.assert_allclose(loaded.volts[c], record.volts[c], rtol=1e-6, atol=1e-7)
        else:
            np.testing.assert_array_equal(loaded.volts[c], record.volts[c])
    if kind == "npz":
        for c in record.channels:
            np.testing.assert_array_equal(loaded.codes[c], record.codes[c])
    assert [p.name for p in tmp_path.iterdir()] == [path.name], "no temporary left beside it"


@pytest.mark.parametrize("channels, length",
                         [((1,), 4000), ((0, 1, 2, 3), 3000), ((0, 2), morvane.files.SIGROK_CHUNK + 4321)],
                         ids=["one channel", "four channels", "chunked"])
def test_sigrok_cli_reads_the_session_saved(tmp_path, channels, length):
    record = synthetic(channels=channels, length=length, period=2e-6)
    path = tmp_path / "take.sr"
    record.save(path)
    names = [f"ch{c}" for c in channels]
    assert sigrok_show(path) == {"rate": 500000, "channels": names, "samples": length}
    if length > morvane.files.SIGROK_CHUNK:
        with zipfile.ZipFile(path) as archive:
            assert {"analog-1-1-1", "analog-1-1-2", "analog-1-2-2"} <= set(archive.namelist())
            assert "analog-1-1-3" not in archive.namelist()
        return  # sigrok-cli's CSV output breaks on a chunked channel; --show read it whole
    table = sigrok_values(path, names)
    assert table.shape == (length, len(channels))
    for k, c in enumerate(channels):
        np.testing.assert_allclose(table[:, k], record.volts[c], rtol=2e-5, atol=1e-6)


def test_a_chunked_session_loads_whole(tmp_path):
    record = synthetic(channels=(3,), length=morvane.files.SIGROK_CHUNK * 2 + 7)
    record.save(tmp_path / "long.sr")
    loaded = morvane.load(tmp_path / "long.sr")
    assert len(loaded) == len(record)
    np.testing.assert_allclose(loaded.volts[3], record.volts[3], atol=1e-7)


def test_channels_at_different_rates_need_a_session_each(tmp_path):
    record = synthetic(channels=(0, 1, 2))
    record.times[2] = record.times[2] / 2  # a lone channel of its lane pair, sampled twice as fast
    with pytest.raises(ValueError, match="different rates"):
        record.save(tmp_path / "mixed.sr")
    record.save(tmp_path / "pair.sr", channels=[0, 1])
    record.save(tmp_path / "lone.sr", channels=[2])
    assert sigrok_show(tmp_path / "lone.sr")["rate"] == 2 * sigrok_show(tmp_path / "pair.sr")["rate"]
    # CSV keeps a time column per channel when the axes differ.
    record.save(tmp_path / "mixed.csv")
    loaded = morvane.load(tmp_path / "mixed.csv")
    np.testing.assert_array_equal(loaded.times[2], record.times[2])
    np.testing.assert_array_equal(loaded.times[0], record.times[0])


def test_files_the_tool_writes_load_too(tmp_path):
    # The tool's capture CSV: time from the trigger point, no settings line.
    (tmp_path / "capture.csv").write_text("time_s,ch0_V,ch1_V\n-0.002,0.5,1\n-0.001,0.25,\n0,0,-1\n0.001,-0.25,-1\n")
    loaded = morvane.load(tmp_path / "capture.csv")
    assert loaded.channels == (0, 1) and loaded.trigger_index == 2 and loaded.timebase == -1
    np.testing.assert_array_equal(loaded.time, [-0.002, -0.001, 0, 0.001])
    assert np.isnan(loaded.volts[1][1]), "an empty cell is no value"
    # A session from another program: no settings entry, time from its first sample.
    with zipfile.ZipFile(tmp_path / "other.sr", "w") as archive:
        archive.writestr("version", "2")
        archive.writestr("metadata", "[device 1]\nsamplerate=1000\ntotal analog=1\nanalog1=probe\n")
        archive.writestr("analog-1-1-1", np.array([1.5, -1.5, 0.25], dtype="<f4").tobytes())
    loaded = morvane.load(tmp_path / "other.sr")
    assert loaded.channels == (0,)
    np.testing.assert_array_equal(loaded.volts[0], [1.5, -1.5, 0.25])
    np.testing.assert_array_equal(loaded.time, [0, 1e-3, 2e-3])


@pytest.mark.parametrize("name, content, said", [
    ("x.wav", b"", "saved as .csv, .sr or .npz"),
    ("v3.sr", {"version": b"3", "metadata": b"[device 1]\nsamplerate=1\ntotal analog=1\n"}, "format version 2"),
    ("rate.sr", {"version": b"2", "metadata": b"[device 1]\nsamplerate=fast\ntotal analog=1\n"}, "sample rate"),
    ("torn.sr", {"version": b"2", "metadata": b"[device 1]\nsamplerate=10\ntotal analog=1\n",
                 "analog-1-1-1": b"\x00\x00\x80"}, "whole float32"),
    ("uneven.sr", {"version": b"2", "metadata": b"[device 1]\nsamplerate=10\ntotal analog=2\n",
                   "analog-1-1-1": b"\x00" * 8, "analog-1-2-1": b"\x00" * 4}, "different numbers"),
    ("columns.csv", b"time_s,ch0_V\n0,1,2\n", "columns"),
])
def test_a_file_that_is_not_a_record_is_refused(tmp_path, name, content, said):
    path = tmp_path / name
    if isinstance(content, dict):
        with zipfile.ZipFile(path, "w") as archive:
            for entry, data in content.items():
                archive.writestr(entry, data)
    else:
        path.write_bytes(content)
    with pytest.raises(ValueError, match=said):
        morvane.load(path)


def test_save_replaces_no_directory_and_leaves_nothing_on_failure(tmp_path):
    (tmp_path / "taken.csv").mkdir()
    with pytest.raises(ValueError, match="not a regular file"):
        synthetic().save(tmp_path / "taken.csv")
    slow = synthetic(length=10, period=0.0499743)  # 20.01 Hz: no whole number of hertz near enough
    with pytest.raises(ValueError, match="whole number of hertz"):
        slow.save(tmp_path / "slow.sr")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["taken.csv"]
