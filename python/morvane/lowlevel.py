"""The 53 exports of the Morvane library, one to one, through ctypes.

Nothing here checks or converts: each function takes exactly the C
arguments of ``morvane.h`` and returns its raw result (1/0 for commands, the
decoded value for queries).  The high-level layer in :mod:`morvane.scope` is
built on top of this one.

    >>> from morvane import lowlevel
    >>> lib = lowlevel.library()
    >>> table = (lowlevel.c_uint16 * 32)()
    >>> lib.dsoKXSearchDevice(table)

Functions are bound when first used, so the module loads even from a
library that lacks some exports; :meth:`Library.has` and
:meth:`Library.missing` tell which are there.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import struct
import sys
from ctypes import POINTER, Structure, c_double, c_int, c_char_p, c_uint8, c_uint16, c_uint32
from pathlib import Path
from typing import Iterable, Optional

from .errors import LibraryNotFoundError, MissingExportError

__all__ = [
    "ChannelTriggerSettings",
    "AcquisitionControl",
    "PROTOTYPES",
    "SIM_PROTOTYPES",
    "Library",
    "SimLibrary",
    "library",
    "library_path",
    "sim_library",
    "find_library_file",
    "c_uint8",
    "c_uint16",
    "c_uint32",
    "c_double",
]

# The environment variable naming the folder(s) that hold the libraries; when
# it is set, only those folders are searched.
LIBRARY_PATH_VARIABLE = "MORVANE_LIBRARY_PATH"

# 32-bit Windows builds the exports __stdcall (MORVANE_CALL); everywhere else
# they use the platform's C convention.
_IS_WIN32_X86 = sys.platform == "win32" and struct.calcsize("P") == 4


class ChannelTriggerSettings(Structure):
    """The host's channel and trigger settings, passed by value (60 bytes)."""

    _fields_ = [
        ("channelOn", c_uint32 * 4),  # 0: 1 = channel on, 0 = off
        ("rangeIndex", c_uint16 * 4),  # 16: input range step 0..11
        ("switchFlag", c_uint16 * 4),  # 24: bit 0, a channel option
        ("controlFlag", c_uint32 * 4),  # 32: bit 0, a channel option
        ("triggerSource", c_uint16),  # 48: 0..3 a channel, other values none
        ("triggerFlag", c_uint32),  # 52: bit 0, the trigger option
        ("alternateMode", c_uint16),  # 56: 1 = alternate mode
    ]


class AcquisitionControl(Structure):
    """The host's description of a capture, read by every readout (28 bytes)."""

    _fields_ = [
        ("channelMask", c_uint16),  # 0: bit c set = channel c on
        ("timebase", c_uint16),  # 2: timebase index 0..37
        ("triggerSource", c_uint16),  # 4: 0..3 a channel, other values none
        ("triggerPosition", c_uint16),  # 6: percent of the record before the trigger
        ("reserved", c_uint8 * 8),  # 8: not used by the readouts
        ("recordLength", c_uint32),  # 16: samples per channel
        ("readProgress", c_uint32),  # 20: progress of a scan or roll
        ("alternateMode", c_uint16),  # 24: 1 = only the trigger source is delivered
        ("rawCopy", c_uint16),  # 26: non-zero = lanes copied unprocessed
    ]


class MorvaneDriver(Structure):
    """The driver seam's table of callbacks (morvane_driver.h), C calling convention."""

    _fields_ = [
        ("context", ctypes.c_void_p),
        ("open", ctypes.CFUNCTYPE(ctypes.c_size_t, ctypes.c_void_p, c_char_p)),
        ("ioControl", ctypes.CFUNCTYPE(c_int, ctypes.c_void_p, ctypes.c_size_t, c_uint32, ctypes.c_void_p,
                                       c_uint32, ctypes.c_void_p, c_uint32, POINTER(c_uint32))),
        ("close", ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_size_t)),
        ("sleep", ctypes.CFUNCTYPE(None, ctypes.c_void_p, c_uint32)),
    ]


_P8 = POINTER(c_uint8)
_P16 = POINTER(c_uint16)
_P32 = POINTER(c_uint32)
_PControl = POINTER(AcquisitionControl)
_U16, _U32 = c_uint16, c_uint32
_CHANNELS = [(_P16, "ch0"), (_P16, "ch1"), (_P16, "ch2"), (_P16, "ch3"), (_PControl, "control")]

# name: (result type, [(argument type, argument name), ...]), in header order.
PROTOTYPES = {
    # Discovery.
    "dsoKXSearchDevice": (_U16, [(_P16, "deviceTable")]),
    "dsoKXDeviceConnect": (_U16, [(_U32, "deviceIndex")]),
    # Channel and trigger setup.
    "dsoKXSetCHAndTrigger": (_U16, [(_U32, "deviceIndex"), (ChannelTriggerSettings, "settings")]),
    "dsoKXSetCHAndTriggerVB": (
        _U16,
        [(_U32, "deviceIndex"), (_P16, "channelOn"), (_P16, "rangeIndex"), (_P16, "switchFlag"),
         (_P16, "controlFlag"), (_U32, "triggerSource"), (_U32, "triggerFlag"), (_U32, "alternateMode")],
    ),
    # Offsets and trigger level.
    "dsoKXSetCHPos": (
        _U16,
        [(_U32, "deviceIndex"), (_P16, "calibration"), (_U32, "calibrationRange"), (_U32, "position"),
         (_U32, "channel")],
    ),
    "dsoKXSetVTriggerLevel": (_U16, [(_U32, "deviceIndex"), (_U32, "unused"), (_U32, "level")]),
    # Timebase, record length, buffer size.
    "dsoKXSetSampleRate": (_U16, [(_U32, "deviceIndex"), (_U32, "timebase"), (_U32, "rateFlag")]),
    "dsoKXSetHTriggerLength": (
        _U16,
        [(_U32, "deviceIndex"), (_U32, "recordLength"), (_U32, "triggerPosition"), (_U32, "timebase"),
         (_U32, "lengthMode")],
    ),
    "dsoKXSetBufferSize": (_U16, [(_U32, "deviceIndex"), (_U32, "bufferSizeCode")]),
    # Trigger and sync output.
    "dsoKXSetTriggerAndSyncOutput": (
        _U16,
        [(_U32, "deviceIndex"), (_U32, "mode"), (_U32, "flag"), (_U32, "selector"), (_U32, "count"),
         (_U32, "optionFlag"), (_U32, "optionCode"), (_U32, "value"), (_U32, "highFlag")],
    ),
    # Peak detect, roll mode, frequency counter.
    "dsoKXSetPeakDetect": (_U16, [(_U32, "deviceIndex"), (_U32, "timebase"), (_U32, "unused")]),
    "dsoKXClosePeakDetect": (_U16, [(_U32, "deviceIndex")]),
    "dsoKXOpenRollMode": (_U16, [(_U32, "deviceIndex")]),
    "dsoKXCloseRollMode": (_U16, [(_U32, "deviceIndex")]),
    "dsoKXSetHardFC": (_U16, [(_U32, "deviceIndex"), (_U32, "control")]),
    "dsoKXResetCnter": (_U16, [(_U32, "deviceIndex")]),
    "dsoKXGetHardFC": (_U32, [(_U32, "deviceIndex")]),
    # Capture control and status.
    "dsoKXInitSDRam": (_U16, [(_U32, "deviceIndex")]),
    "dsoKXStartCollectData": (_U16, [(_U32, "deviceIndex")]),
    "dsoKXStartTrigger": (_U16, [(_U32, "deviceIndex")]),
    "dsoKXForceTrigger": (_U32, [(_U32, "deviceIndex")]),
    "dsoKXGetState": (_U32, [(_U32, "deviceIndex")]),
    "dsoKXGetPackState": (_U32, [(_U32, "deviceIndex")]),
    "dsoKXGetSDRamInit": (_U32, [(_U32, "deviceIndex")]),
    # Readouts.
    "dsoKXGetData": (_U16, [(_U32, "deviceIndex")] + _CHANNELS),
    "dsoKXStartRoll": (_U32, [(_U32, "deviceIndex")]),
    "dsoKXGetScanData": (_U16, [(_U32, "deviceIndex")] + _CHANNELS),
    "dsoKXGetRollData": (_U16, [(_U32, "deviceIndex")] + _CHANNELS),
    "dsoSDKXGetScanData": (_U16, [(_U32, "deviceIndex")] + _CHANNELS),
    "dsoSDKXGetRollData": (_U16, [(_U32, "deviceIndex")] + _CHANNELS),
    "dsoSDGetData": (_U16, [(_U32, "deviceIndex")] + _CHANNELS + [(_U32, "interpolation")]),
    # Calibration table.
    "dsoKXReadCalibrationData": (_U16, [(_U32, "deviceIndex"), (_P16, "table"), (_U32, "wordCount")]),
    "dsoKXWriteCalibrationData": (_U16, [(_U32, "deviceIndex"), (_P16, "table"), (_U32, "wordCount")]),
    # Identity and versions.
    "dsoSetHardInfo": (_U32, [(_U32, "deviceIndex"), (_P8, "block")]),
    "dsoGetHardInfo": (_U32, [(_U32, "deviceIndex"), (_P8, "block")]),
    "dsoGetDeviceSN": (_U32, [(_U32, "deviceIndex"), (_P8, "serial")]),
    "dsoGetHardVersion": (_U32, [(_U32, "deviceIndex")]),
    "dsoGetFPGAVersion": (_U16, [(_U32, "deviceIndex")]),
    # Flash image and bus selection.
    "dsoWriteFlash": (_U32, [(_U32, "deviceIndex"), (_P8, "image")]),
    "dsoReadFlash": (_U32, [(_U32, "deviceIndex"), (_P8, "image")]),
    "dsoSetUSBBus": (_U32, [(_U32, "deviceIndex")]),
    "dsoSetSPIBus": (_U32, [(_U32, "deviceIndex")]),
    # Network settings.
    "dsoUSBModeSetIPAddr": (
        _U16,
        [(_U32, "deviceIndex"), (_U32, "address"), (_U32, "second"), (_U32, "third"), (_U32, "value16"),
         (_P8, "hardwareAddress")],
    ),
    "dsoUSBModeGetIPAddr": (
        _U16,
        [(_U32, "deviceIndex"), (_P32, "address"), (_P32, "second"), (_P32, "third"), (_P16, "value16"),
         (_P8, "hardwareAddress")],
    ),
    "dsoOpenLan": (_U16, [(_U32, "deviceIndex"), (_U32, "on")]),
    "dsoGetLANEnable": (_U16, [(_U32, "deviceIndex")]),
    "dsoOpenWIFIPower": (_U16, [(_U32, "deviceIndex")]),
    "dsoResetWIFI": (_U16, [(_U32, "deviceIndex")]),
    # Signal generator.
    "ddsSetOnOff": (_U32, [(_U32, "deviceIndex"), (_U32, "on")]),
    "ddsSetSyncOut": (_U32, [(_U32, "deviceIndex"), (_U32, "on")]),
    "ddsSetCmd": (_U32, [(_U32, "deviceIndex"), (_U32, "value")]),
    "ddsSetFrequency": (_U32, [(_U32, "deviceIndex"), (c_double, "frequency"), (_P16, "pointCount"),
                               (_P16, "periodCount")]),
    "ddsDownload": (_U32, [(_U32, "deviceIndex"), (_U32, "pointCount"), (_P16, "table")]),
}

# The simulated bench's C entry points (morvane_sim.h); always the C convention.
SIM_PROTOTYPES = {
    "morvaneSimInstall": (c_int, [(c_char_p, "bench")]),
    "morvaneSimGetDriver": (c_int, [(POINTER(MorvaneDriver), "driver")]),
    "morvaneSimRemove": (None, []),
    "morvaneSimSetOption": (c_int, [(_U32, "deviceIndex"), (c_char_p, "key"), (c_char_p, "value")]),
    "morvaneSimApplyOption": (c_int, [(_U32, "deviceIndex"), (c_char_p, "key"), (c_char_p, "value")]),
}


def _file_names(stem: str) -> list[str]:
    """The names a library called ``stem`` has on this platform, most specific first."""
    if sys.platform == "win32":
        return [f"{stem}.dll", f"lib{stem}.dll"]
    if sys.platform == "darwin":
        return [f"lib{stem}.0.dylib", f"lib{stem}.dylib"]
    return [f"lib{stem}.so.0", f"lib{stem}.so"]


def _package_folders() -> list[Path]:
    """Folders beside this module: the package itself, and where an install put the libraries."""
    here = Path(__file__).resolve().parent
    folders = [here]
    try:
        from . import _installed  # written by the CMake install step
    except ImportError:
        pass
    else:
        folders.append((here / _installed.LIBRARY_DIR).resolve())
    return folders


def _environment_folders() -> Optional[list[Path]]:
    value = os.environ.get(LIBRARY_PATH_VARIABLE)
    if not value:
        return None
    return [Path(entry) for entry in value.split(os.pathsep) if entry]


def find_library_file(stem: str) -> Optional[str]:
    """Where the library ``stem`` ("morvane", "morvane_sim") is, or None.

    Searched in order: the folders of MORVANE_LIBRARY_PATH (only those, when
    it is set), the folders beside this module, then the system's own search
    (which the loader does by name when None comes back here).
    """
    environment = _environment_folders()
    folders = environment if environment is not None else _package_folders()
    for folder in folders:
        for name in _file_names(stem):
            candidate = folder / name
            if candidate.is_file():
                return str(candidate)
    if environment is not None:
        return None
    return ctypes.util.find_library(stem)


def _load(stem: str, loader: type) -> tuple[ctypes.CDLL, str]:
    environment = _environment_folders()
    path = find_library_file(stem)
    if path is None and environment is not None:
        names = ", ".join(_file_names(stem))
        raise LibraryNotFoundError(
            f"{LIBRARY_PATH_VARIABLE}={os.environ[LIBRARY_PATH_VARIABLE]} holds none of {names}")
    # Without a path of our own, let the system loader search by name.
    attempts = [path] if path else _file_names(stem)
    errors = []
    for attempt in attempts:
        try:
            if sys.platform == "win32" and os.path.isabs(attempt) and hasattr(os, "add_dll_directory"):
                # Its neighbours (KXSoftDll.dll) load from the same folder.
                os.add_dll_directory(os.path.dirname(attempt))
            handle = loader(attempt)
            return handle, attempt if os.path.isabs(attempt) else _loaded_file(handle, attempt)
        except OSError as error:
            errors.append(f"{attempt}: {error}")
    detail = "; ".join(errors)
    raise LibraryNotFoundError(
        f"cannot load the {stem} library ({detail}); put it beside the morvane package, on the system's "
        f"library path, or name its folder in {LIBRARY_PATH_VARIABLE}")


class _DlInfo(Structure):
    _fields_ = [("dli_fname", c_char_p), ("dli_fbase", ctypes.c_void_p), ("dli_sname", c_char_p),
                ("dli_saddr", ctypes.c_void_p)]


def _loaded_file(handle: ctypes.CDLL, name: str) -> str:
    """The file the system loader chose for a library loaded by bare ``name``."""
    try:
        if sys.platform == "win32":
            buffer = ctypes.create_unicode_buffer(32768)
            if ctypes.windll.kernel32.GetModuleFileNameW(ctypes.c_void_p(handle._handle), buffer, len(buffer)):
                return buffer.value
            return name
        # Any exported function's address names the file that holds it.
        libdl = ctypes.CDLL(ctypes.util.find_library("dl") or None)
        dladdr = libdl.dladdr
        dladdr.argtypes = [ctypes.c_void_p, POINTER(_DlInfo)]
        info = _DlInfo()
        symbol = ctypes.cast(handle.dsoKXSearchDevice if hasattr(handle, "dsoKXSearchDevice")
                             else handle.morvaneSimInstall, ctypes.c_void_p)
        if dladdr(symbol, ctypes.byref(info)) and info.dli_fname:
            return os.path.realpath(os.fsdecode(info.dli_fname))
    except (AttributeError, OSError):
        pass
    return name


class _Bound:
    """A loaded library whose exports are bound lazily from a prototype table."""

    def __init__(self, handle: ctypes.CDLL, path: str, prototypes: dict):
        self._handle = handle
        self._prototypes = prototypes
        self.path = path

    def _bind(self, name: str):
        restype, arguments = self._prototypes[name]
        try:
            function = getattr(self._handle, name)
        except AttributeError:
            raise MissingExportError(f"{self.path} does not export {name}") from None
        function.restype = restype
        function.argtypes = [argument for argument, _ in arguments]
        setattr(self, name, function)  # later look-ups find it directly
        return function

    def __getattr__(self, name: str):
        if name.startswith("_") or name not in self._prototypes:
            raise AttributeError(name)
        return self._bind(name)

    def __dir__(self) -> Iterable[str]:
        return list(super().__dir__()) + list(self._prototypes)

    def has(self, name: str) -> bool:
        """True when the library exports ``name``."""
        if name not in self._prototypes:
            return False
        try:
            getattr(self, name)
        except MissingExportError:
            return False
        return True

    def missing(self) -> list[str]:
        """The exports of the table that this library lacks."""
        return [name for name in self._prototypes if not self.has(name)]


class Library(_Bound):
    """The Morvane library: its 53 exports as attributes, exactly as in ``morvane.h``."""

    def __init__(self, path: Optional[str] = None):
        loader = ctypes.WinDLL if _IS_WIN32_X86 else ctypes.CDLL
        if path is None:
            handle, path = _load("morvane", loader)
        else:
            handle = loader(path)
        super().__init__(handle, path, PROTOTYPES)


class SimLibrary(_Bound):
    """The simulated bench's library (``morvane_sim.h``).

    It drives whichever copy of the Morvane library the process loaded first,
    so load :class:`Library` before it.
    """

    def __init__(self, path: Optional[str] = None):
        if path is None:
            handle, path = _load("morvane_sim", ctypes.CDLL)
        else:
            handle = ctypes.CDLL(path)
        super().__init__(handle, path, SIM_PROTOTYPES)


_library: Optional[Library] = None
_sim_library: Optional[SimLibrary] = None


def library() -> Library:
    """The process's Morvane library, loaded on first use."""
    global _library
    if _library is None:
        _library = Library()
    return _library


def library_path() -> str:
    """The file of the Morvane library this process uses, loading it first if need be."""
    return library().path


def sim_library() -> SimLibrary:
    """The simulated bench's library, loaded on first use (after :func:`library`)."""
    global _sim_library
    if _sim_library is None:
        library()
        _sim_library = SimLibrary()
    return _sim_library
