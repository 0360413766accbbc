#!/usr/bin/python3
"""Captures a record from the simulated bench and plots it to a PNG.

A 1 kHz sine sits on channel 0, and the generator, wired to channel 1, plays
a 2 kHz square.  With --real the first attached instrument is used instead
(put your own signals on its inputs).

    MORVANE_LIBRARY_PATH=build/release/src:build/release/sim \\
        /usr/bin/python3 examples/python/capture_plot.py --out capture.png

(/usr/bin/python3: Debian's interpreter, which its numpy and matplotlib are for.)
"""

import argparse
import sys
from pathlib import Path

try:
    import morvane
except ImportError:  # run from a source tree: the package lies in python/
    sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))
    import morvane

import matplotlib

matplotlib.use("Agg")  # files only, no window
import matplotlib.pyplot as plt  # noqa: E402
import matplotlib.ticker  # noqa: E402

COLOURS = ("#e6b800", "#00a3cc", "#cc3399", "#33aa33")  # one per channel


def capture(real: bool) -> morvane.Record:
    bench = None
    if not real:
        bench = morvane.simulate("0")
        bench.set_input(0, "sine", 1e3, 0.5)
        bench.wire_generator(1)
    try:
        scope = morvane.open()
        scope.set_channel(0, volts_per_div=0.2)
        scope.set_channel(1, volts_per_div=0.5, position=-1.0)
        scope.set_timebase(time_per_div=500e-6)
        scope.generate("square", 2e3, amplitude=1.0)
        scope.set_trigger(source=0, level=0.1, position=30)
        # Ten divisions of 200 samples each: one screen.
        record = scope.capture(length=2000, force=real)
        scope.generator_off()
        return record
    finally:
        if bench:
            bench.remove()


def plot(record: morvane.Record, out: str) -> None:
    figure, axes = plt.subplots(figsize=(10, 5), dpi=100)
    for channel in record.channels:
        settings = record.settings["channels"][channel]
        axes.plot(record.times[channel] * 1e3, record.volts[channel], color=COLOURS[channel], linewidth=1,
                  label=f"CH{channel}  {settings['volts_per_div']:g} V/div")
    trigger = record.settings["trigger"]
    axes.axvline(0.0, color="grey", linestyle="--", linewidth=0.8)
    if trigger["source"] is not None:
        axes.axhline(trigger["level"], color=COLOURS[trigger["source"]], linestyle=":", linewidth=0.8)
    division = record.settings["time_per_div"] * 1e3
    start = record.times[record.channels[0]][0] * 1e3
    axes.set_xticks([start + n * division for n in range(11)])
    axes.xaxis.set_major_formatter(matplotlib.ticker.FormatStrFormatter("%.1f"))
    axes.set_xlim(start, start + 10 * division)
    axes.set_xlabel("time from the trigger / ms (one division per tick)")
    axes.set_ylabel("volts")
    axes.set_title(f"{len(record)} samples, {record.settings['time_per_div'] * 1e6:g} µs/div, "
                   f"trigger CH{trigger['source']} at {trigger['level']:g} V")
    axes.grid(True, alpha=0.3)
    axes.legend(loc="upper right")
    figure.tight_layout()
    figure.savefig(out)
    plt.close(figure)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default="capture.png", help="the PNG to write (default: capture.png)")
    parser.add_argument("--real", action="store_true", help="use the first attached instrument")
    arguments = parser.parse_args()
    try:
        record = capture(arguments.real)
    except morvane.MorvaneError as error:
        print(f"capture_plot: {error}", file=sys.stderr)
        return 1
    plot(record, arguments.out)
    print(f"capture_plot: {len(record)} samples of channels {', '.join(map(str, record.channels))} "
          f"plotted to {arguments.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
