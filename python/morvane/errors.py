"""The exceptions of the morvane package."""


class MorvaneError(Exception):
    """Base of every error this package raises (argument errors are ValueError and TypeError)."""


class LibraryNotFoundError(MorvaneError, OSError):
    """The Morvane library (or the simulated bench's) could not be found or loaded."""


class MissingExportError(MorvaneError, AttributeError):
    """The loaded library lacks an export that was asked for (built from an older tree?)."""


class InstrumentError(MorvaneError):
    """The library reported that an exchange with the instrument failed (it returned 0)."""

    def __init__(self, message: str, *, function: str = "", device: int = -1):
        super().__init__(message)
        self.function = function
        self.device = device


class NoInstrumentError(InstrumentError):
    """No instrument answers at the DeviceIndex asked for."""
