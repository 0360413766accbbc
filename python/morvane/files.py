"""Records to and from files: CSV, sigrok sessions (.sr) and NumPy (.npz).

    >>> record.save("take.sr")            # PulseView and sigrok-cli open it
    >>> again = morvane.load("take.sr")   # a Record: times, volts, stored settings

- ``.npz`` keeps everything exactly: volts, codes, times, the trigger index,
  the timebase and the settings.
- ``.csv`` is the tool's layout: a ``time_s`` column (or ``chN_time_s`` per
  channel when their time axes differ) and a ``chN_V`` column per channel,
  after one comment line holding the settings.  Codes are not kept.
- ``.sr`` is a sigrok session (format version 2): one sample rate in whole
  hertz, float32 volts per channel in chunks of at most 1,048,576 samples,
  and an entry ``morvane.json`` with the trigger index and settings (sigrok
  ignores it).  Codes are not kept; volts come back rounded to float32.

:func:`load` reads files written by the tool too; what such a file does not
hold (codes, settings) comes back empty and the timebase as -1.
"""

from __future__ import annotations

import io
import json
import math
import os
import re
import tempfile
import zipfile
from pathlib import Path
from typing import Optional, Sequence

import numpy as np

__all__ = ["save", "load"]

SIGROK_CHUNK = 1 << 20  # samples per channel and chunk; sigrok-cli's CSV reads one chunk whole
_MOST_RATE_ERROR = 20e-6  # how far a rounded sample rate may move the time axis
_SETTINGS_ENTRY = "morvane.json"
_CSV_MARK = "# morvane "
_CHANNEL_NAME = re.compile(r"ch([0-3])\Z")


def _record_class():
    from .scope import Record  # the module that defines Record imports this one

    return Record


def _kind(path) -> str:
    suffix = Path(path).suffix.lower()
    if suffix not in (".csv", ".sr", ".npz"):
        raise ValueError(f"{os.fspath(path)!r}: a record is saved as .csv, .sr or .npz, not {suffix or 'nothing'!r}")
    return suffix[1:]


def _settings_json(record) -> str:
    return json.dumps({"trigger_index": int(record.trigger_index), "timebase": int(record.timebase),
                       "settings": record.settings}, default=float)


def _settings_from(text: str) -> dict:
    stored = json.loads(text)
    if not isinstance(stored, dict):
        raise ValueError("the stored settings are not a mapping")
    settings = stored.get("settings") or {}
    if isinstance(settings.get("channels"), dict):
        settings["channels"] = {int(c): v for c, v in settings["channels"].items()}
    return {"trigger_index": int(stored.get("trigger_index", 0)), "timebase": int(stored.get("timebase", -1)),
            "settings": settings}


def sample_rate(seconds_per_sample: float) -> int:
    """The whole-hertz rate a sigrok session states for samples this far apart.

    Raises ValueError when no whole number of hertz keeps the time axis
    within 20 ppm."""
    rate = 1.0 / seconds_per_sample
    whole = round(rate)
    if whole < 1 or abs(whole - rate) > _MOST_RATE_ERROR * rate:
        raise ValueError(f"a sigrok session needs a whole number of hertz; samples {seconds_per_sample:g} s apart "
                         f"({rate:g} Hz) are not near enough to one: save as .npz or .csv")
    return whole


def _spacing(times: np.ndarray) -> float:
    return float(times[1] - times[0]) if len(times) > 1 else 1.0


# ---- writing ----

def _write_safely(path, write) -> None:
    """Writes through a new, exclusively created temporary beside the path and
    puts it in place only when complete; refuses what is not a regular file."""
    path = Path(path)
    if path.exists() and not path.is_file():
        raise ValueError(f"{os.fspath(path)!r} is not a regular file")
    handle, temporary = tempfile.mkstemp(prefix=path.name + ".", suffix=".tmp", dir=path.parent or ".")
    try:
        with os.fdopen(handle, "wb") as out:
            write(out)
        os.chmod(temporary, 0o666 & ~_umask())
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def _umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


def _write_npz(record, out) -> None:
    arrays = {"trigger_index": np.int64(record.trigger_index), "timebase": np.int64(record.timebase),
              "settings": np.array(_settings_json(record))}
    for c in record.channels:
        arrays[f"volts_{c}"] = np.asarray(record.volts[c], dtype=np.float64)
        arrays[f"times_{c}"] = np.asarray(record.times[c], dtype=np.float64)
        if c in record.codes:
            arrays[f"codes_{c}"] = np.asarray(record.codes[c])
    np.savez(out, **arrays)


def _write_csv(record, out) -> None:
    channels = record.channels
    shared = all(np.array_equal(record.times[c], record.times[channels[0]]) for c in channels)
    columns, names = [], []
    for index, c in enumerate(channels):
        if not shared or index == 0:
            names.append("time_s" if shared else f"ch{c}_time_s")
            columns.append(np.asarray(record.times[c], dtype=np.float64))
        names.append(f"ch{c}_V")
        columns.append(np.asarray(record.volts[c], dtype=np.float64))
    text = io.StringIO()
    text.write(_CSV_MARK + _settings_json(record) + "\n" + ",".join(names) + "\n")
    if columns:
        np.savetxt(text, np.column_stack(columns), delimiter=",", fmt="%.17g")
    out.write(text.getvalue().encode())


def _write_sigrok(record, out) -> None:
    channels = record.channels
    if not channels:
        raise ValueError("a sigrok session needs at least one channel")
    spacings = {c: _spacing(record.times[c]) for c in channels}
    if len({round(s, 15) for s in spacings.values()}) > 1:
        raise ValueError("the channels are sampled at different rates and a sigrok session holds one; "
                         "save each rate's channels to a file of its own with channels=[...]")
    rate = sample_rate(spacings[channels[0]])
    metadata = (f"[global]\nsigrok version=0.5.2\n\n[device 1]\nsamplerate={rate}\n"
                f"total analog={len(channels)}\n" +
                "".join(f"analog{k + 1}=ch{c}\n" for k, c in enumerate(channels)))
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_STORED) as archive:
        archive.writestr("version", "2")
        archive.writestr("metadata", metadata)
        for k, c in enumerate(channels):
            samples = np.asarray(record.volts[c], dtype="<f4")
            for chunk, start in enumerate(range(0, max(len(samples), 1), SIGROK_CHUNK)):
                archive.writestr(f"analog-1-{k + 1}-{chunk + 1}", samples[start:start + SIGROK_CHUNK].tobytes())
        archive.writestr(_SETTINGS_ENTRY, _settings_json(record))


def _only(record, channels: Optional[Sequence[int]]):
    if channels is None:
        return record
    chosen = [int(c) for c in channels]
    missing = [c for c in chosen if c not in record.volts]
    if missing or not chosen:
        raise ValueError(f"channels {chosen} are not all in the record, which holds {list(record.channels)}")
    pick = lambda values: {c: values[c] for c in chosen if c in values}  # noqa: E731
    return _record_class()(volts=pick(record.volts), codes=pick(record.codes), times=pick(record.times),
                           trigger_index=record.trigger_index, timebase=record.timebase, settings=record.settings)


def save(record, path, channels: Optional[Sequence[int]] = None) -> None:
    """Writes the record (or only ``channels`` of it) to path, in the format of
    its extension: .csv, .sr or .npz."""
    kind = _kind(path)
    record = _only(record, channels)
    writer = {"npz": _write_npz, "csv": _write_csv, "sr": _write_sigrok}[kind]
    _write_safely(path, lambda out: writer(record, out))


# ---- reading ----

def _channel_number(name: str, position: int) -> int:
    match = _CHANNEL_NAME.match(name)
    return int(match.group(1)) if match else position


def _load_npz(path):
    with np.load(path, allow_pickle=False) as data:
        stored = _settings_from(str(data["settings"])) if "settings" in data else _settings_from("{}")
        volts, codes, times = {}, {}, {}
        for name in data.files:
            match = re.fullmatch(r"(volts|codes|times)_([0-3])", name)
            if match:
                {"volts": volts, "codes": codes, "times": times}[match.group(1)][int(match.group(2))] = data[name]
        trigger_index = int(data["trigger_index"]) if "trigger_index" in data else stored["trigger_index"]
        timebase = int(data["timebase"]) if "timebase" in data else stored["timebase"]
    if set(volts) != set(times):
        raise ValueError(f"{os.fspath(path)!r}: every channel needs its volts and its times")
    return volts, codes, times, trigger_index, timebase, stored["settings"]


def _csv_row(line: str, width: int, path, number: int) -> list:
    """One row of numbers; an empty cell (a channel with no sample there) is NaN."""
    cells = line.rstrip("\r\n").split(",")
    if len(cells) != width:
        raise ValueError(f"{os.fspath(path)!r} line {number}: {len(cells)} columns under a header of {width}")
    try:
        return [float(cell) if cell.strip() else math.nan for cell in cells]
    except ValueError:
        raise ValueError(f"{os.fspath(path)!r} line {number}: not a row of numbers") from None


def _load_csv(path):
    with open(path, encoding="utf-8") as text:
        first = text.readline()
        stored = _settings_from(first[len(_CSV_MARK):]) if first.startswith(_CSV_MARK) else _settings_from("{}")
        header = text.readline() if first.startswith(_CSV_MARK) else first
        names = header.strip().split(",")
        rows = [_csv_row(line, len(names), path, number) for number, line in enumerate(text, start=3) if line.strip()]
    table = np.array(rows, dtype=np.float64).reshape(len(rows), len(names))
    column = {name: table[:, i] for i, name in enumerate(names)}
    volts, times = {}, {}
    for name in names:
        match = re.fullmatch(r"ch([0-3])_V", name)
        if not match:
            continue
        c = int(match.group(1))
        volts[c] = column[name]
        axis = column.get(f"ch{c}_time_s", column.get("time_s"))
        if axis is None:
            raise ValueError(f"{os.fspath(path)!r}: no time column for channel {c}")
        times[c] = axis
    if not volts:
        raise ValueError(f"{os.fspath(path)!r}: no chN_V column")
    trigger_index = stored["trigger_index"]
    if not first.startswith(_CSV_MARK):
        # The tool's files count time from the trigger point (or from the first sample).
        axis = next(iter(times.values()))
        trigger_index = int(round(-axis[0] / _spacing(axis))) if len(axis) else 0
    return volts, {}, times, trigger_index, stored["timebase"], stored["settings"]


def _metadata(text: str) -> dict:
    """The keys of [device 1], in order; a session's metadata is a small INI file."""
    keys, group = {}, None
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith(("#", ";")):
            continue
        if line.startswith("[") and line.endswith("]"):
            group = line[1:-1]
        elif group == "device 1" and "=" in line:
            key, value = line.split("=", 1)
            keys[key.strip()] = value.strip()
    return keys


def _load_sigrok(path):
    with zipfile.ZipFile(path) as archive:
        names = set(archive.namelist())
        if "version" not in names or archive.read("version").strip() != b"2":
            raise ValueError(f"{os.fspath(path)!r} is not a sigrok session of format version 2")
        device = _metadata(archive.read("metadata").decode("utf-8", "replace"))
        try:
            rate = int(device["samplerate"])
            count = int(device.get("total analog", "0"))
        except (KeyError, ValueError):
            raise ValueError(f"{os.fspath(path)!r}: the metadata names no whole sample rate or channel count")
        if rate < 1 or not 1 <= count <= 64:
            raise ValueError(f"{os.fspath(path)!r}: a sample rate of {rate} Hz and {count} analog channels")
        stored = (_settings_from(archive.read(_SETTINGS_ENTRY).decode()) if _SETTINGS_ENTRY in names
                  else _settings_from("{}"))
        volts = {}
        for k in range(1, count + 1):
            chunks, chunk = [], 1
            while f"analog-1-{k}-{chunk}" in names:
                data = archive.read(f"analog-1-{k}-{chunk}")
                if len(data) % 4:
                    raise ValueError(f"{os.fspath(path)!r}: chunk {chunk} of channel {k} is not whole float32s")
                chunks.append(np.frombuffer(data, dtype="<f4"))
                chunk += 1
            c = _channel_number(device.get(f"analog{k}", ""), k - 1)
            if c in volts:
                raise ValueError(f"{os.fspath(path)!r}: channel {c} twice")
            volts[c] = np.concatenate(chunks).astype(np.float64) if chunks else np.zeros(0)
    if len({len(v) for v in volts.values()}) > 1:
        raise ValueError(f"{os.fspath(path)!r}: the channels hold different numbers of samples")
    trigger_index = stored["trigger_index"]
    times = {c: (np.arange(len(v)) - trigger_index) / rate for c, v in volts.items()}
    return volts, {}, times, trigger_index, stored["timebase"], stored["settings"]


def load(path):
    """Reads a record saved as .csv, .sr or .npz (by this module or by the
    tool) back into a :class:`Record`."""
    kind = _kind(path)
    loader = {"npz": _load_npz, "csv": _load_csv, "sr": _load_sigrok}[kind]
    volts, codes, times, trigger_index, timebase, settings = loader(path)
    if len({len(v) for v in volts.values()}) > 1:
        raise ValueError(f"{os.fspath(path)!r}: the channels hold different numbers of samples")
    return _record_class()(volts=volts, codes=codes, times=times, trigger_index=int(trigger_index),
                           timebase=int(timebase), settings=settings)

