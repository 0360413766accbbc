"""Morvane from Python: the four-channel USB oscilloscope and its DDS generator.

A few lines capture a record in volts::

    import morvane

    bench = morvane.simulate()                 # leave out for a real instrument
    bench.set_input(0, "sine", 1e3, 0.5)       # 1 kHz, 0.5 V peak on channel 0

    scope = morvane.open()                     # the first instrument found
    scope.set_channel(0, volts_per_div=0.2)
    scope.set_timebase(time_per_div=200e-6)
    scope.set_trigger(source=0, level=0.0, position=50)
    record = scope.capture(length=10240)
    record.time, record.volts[0]               # seconds (0 at the trigger), volts

Layers:

- :mod:`morvane.lowlevel`: the 53 exports one to one through ctypes.
- :mod:`morvane.scope`: :class:`Scope`, the instrument in physical units.
- :mod:`morvane.sim`: the simulated bench.
- :mod:`morvane.units`: volts/div, codes and seconds.
- :mod:`morvane.files`: ``Record.save(path)`` and :func:`load` for .csv,
  .sr (sigrok sessions) and .npz.

The libraries are found in the folders of the environment variable
MORVANE_LIBRARY_PATH when it is set, else beside this package (or where the
package's install put them), else on the system's library path;
:func:`library_path` says which file was loaded.
"""

from . import lowlevel, units
from .lowlevel import library_path
from .errors import (InstrumentError, LibraryNotFoundError, MissingExportError, MorvaneError,
                     NoInstrumentError)
from .sim import Simulator, simulate

__all__ = [
    "lowlevel",
    "units",
    "library_path",
    "simulate",
    "Simulator",
    "MorvaneError",
    "InstrumentError",
    "NoInstrumentError",
    "LibraryNotFoundError",
    "MissingExportError",
]
__version__ = "0.1.0"

from .scope import Chunk, Info, Network, Record, Scope, find, open  # noqa: A004, E402

__all__ += ["Scope", "Record", "Chunk", "Info", "Network", "find", "open"]

from .files import load  # noqa: E402

__all__ += ["load"]
