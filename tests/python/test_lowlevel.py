"""The low-level layer against the C headers: every prototype, every record
field, and the libraries of this build."""

import ctypes
import re
import sys

import pytest

from conftest import SOURCE_DIR
from morvane import lowlevel

C_TYPES = {
    "uint8_t": ctypes.c_uint8,
    "uint16_t": ctypes.c_uint16,
    "uint32_t": ctypes.c_uint32,
    "int": ctypes.c_int,
    "double": ctypes.c_double,
    "void": None,
    "char": ctypes.c_char,
    "ChannelTriggerSettings": lowlevel.ChannelTriggerSettings,
    "AcquisitionControl": lowlevel.AcquisitionControl,
    "MorvaneDriver": lowlevel.MorvaneDriver,
}


def header_prototypes(header, api):
    """{name: (result type, [(type, pointer, name), ...])} as the header declares them."""
    text = re.sub(r"/\*.*?\*/", "", (SOURCE_DIR / header).read_text(), flags=re.S)
    found = {}
    pattern = api + r"\s+(\w+)\s+(?:MORVANE_CALL\s+)?(\w+)\(([^;]*?)\);"
    for result, name, arguments in re.findall(pattern, text, flags=re.S):
        parsed = []
        for argument in arguments.split(","):
            words = argument.replace("*", " * ").replace("const", " ").split()
            if words == ["void"] or not words:
                continue
            parsed.append((words[0], "*" in words, words[-1]))
        found[name] = (result, parsed)
    return found


def ctype_of(name, pointer):
    base = C_TYPES[name]
    if not pointer:
        return base
    return ctypes.c_char_p if name == "char" else ctypes.POINTER(base)


@pytest.mark.parametrize(
    "header, api, table",
    [("include/morvane.h", "MORVANE_API", lowlevel.PROTOTYPES),
     ("sim/morvane_sim.h", "MORVANE_SIM_API", lowlevel.SIM_PROTOTYPES)],
    ids=["morvane.h", "morvane_sim.h"],
)
def test_prototypes_match_the_header(header, api, table):
    declared = header_prototypes(header, api)
    assert list(table) == list(declared), "names or order differ from the header"
    for name, (result, arguments) in declared.items():
        restype, argtypes = table[name]
        assert restype is C_TYPES[result], name
        assert [n for _, n in argtypes] == [n for _, _, n in arguments], name
        assert [t for t, _ in argtypes] == [ctype_of(t, p) for t, p, _ in arguments], name


def test_the_morvane_header_declares_53_exports():
    assert len(header_prototypes("include/morvane.h", "MORVANE_API")) == 53


@pytest.mark.parametrize("record", [lowlevel.ChannelTriggerSettings, lowlevel.AcquisitionControl],
                         ids=lambda r: r.__name__)
def test_records_have_the_header_layout(record):
    text = (SOURCE_DIR / "include/morvane.h").read_text()
    name = record.__name__
    (size,) = re.findall(r"sizeof\(" + name + r"\) == (\d+)", text)
    assert ctypes.sizeof(record) == int(size)
    offsets = re.findall(r"offsetof\(" + name + r", (\w+)\) == (\d+)", text)
    assert offsets, "the header pins no offsets of " + name
    for field, offset in offsets:
        assert getattr(record, field).offset == int(offset), field
    # Every field the header declares, in its order.
    body = re.search(r"typedef struct " + name + r" \{(.*?)\} " + name, text, flags=re.S).group(1)
    declared = re.findall(r"^\s*\w+\s+(\w+)(?:\[\d+\])?;", body, flags=re.M)
    assert [f for f, _ in record._fields_] == declared


def test_exports_of_this_build_bind_and_missing_ones_are_named(lib):
    for name in lowlevel.PROTOTYPES:
        if lib.has(name):
            function = getattr(lib, name)
            assert function.restype is lowlevel.PROTOTYPES[name][0]
    with pytest.raises(AttributeError):
        lib.notAnExport  # noqa: B018
    missing = lib.missing()
    assert set(missing) <= set(lowlevel.PROTOTYPES)
    if missing:
        pytest.skip("bound what exists; not exported yet: " + ", ".join(missing))


def test_search_through_the_raw_layer_finds_the_bench(lib, bench):
    table = (ctypes.c_uint16 * 32)()
    assert lib.dsoKXSearchDevice(table) == 1
    assert table[0] == 0 and all(entry == 0xFFFF for entry in table[1:])
    assert lib.dsoKXDeviceConnect(0) == 1
    assert lib.dsoKXDeviceConnect(65536) == 1  # only the low 16 bits count
    assert lib.dsoKXDeviceConnect(1) == 0


def run_python(code, environment):
    """Runs code in a fresh interpreter (the library is loaded once per process)."""
    import os
    import subprocess
    import sys

    env = {k: v for k, v in os.environ.items() if k != lowlevel.LIBRARY_PATH_VARIABLE}
    env.update(environment)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)


def test_a_library_path_without_the_library_is_reported_by_name(tmp_path):
    result = run_python("import morvane; morvane.lowlevel.library()",
                        {lowlevel.LIBRARY_PATH_VARIABLE: str(tmp_path), "PYTHONPATH": str(SOURCE_DIR / "python")})
    assert result.returncode != 0
    assert "LibraryNotFoundError" in result.stderr
    assert f"MORVANE_LIBRARY_PATH={tmp_path} holds none of" in result.stderr


def test_libraries_beside_the_package_are_found_without_the_variable(tmp_path, lib):
    import shutil
    from pathlib import Path

    package = tmp_path / "morvane"
    shutil.copytree(SOURCE_DIR / "python" / "morvane", package,
                    ignore=shutil.ignore_patterns("__pycache__", "_installed.py"))
    for loaded in (lib.path, lowlevel.sim_library().path):
        shutil.copy(Path(loaded).resolve(), package / Path(loaded).name)
    code = ("import morvane\n"
            "bench = morvane.simulate('0,3:full')\n"
            "table = (morvane.lowlevel.c_uint16 * 32)()\n"
            "print(morvane.lowlevel.library().path)\n"
            "print(morvane.lowlevel.library().dsoKXSearchDevice(table))\n")
    result = run_python(code, {"PYTHONPATH": str(tmp_path)})
    assert result.returncode == 0, result.stderr
    path, found = result.stdout.split()
    assert Path(path).parent == package
    assert found == "2"  # the bench drives the very copy that was loaded


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="LD_LIBRARY_PATH steers the loader on Linux")
def test_library_path_names_the_file_the_loader_chose(lib):
    """Found by the system's own search (no variable, nothing beside the package),
    the library is still reported as the file that was loaded, not a bare name."""
    import os
    from pathlib import Path

    folder = Path(lib.path).resolve().parent
    code = "import morvane; print(morvane.library_path())"
    result = run_python(code, {"PYTHONPATH": str(SOURCE_DIR / "python"), "LD_LIBRARY_PATH": str(folder)})
    assert result.returncode == 0, result.stderr
    assert os.path.realpath(result.stdout.strip()) == os.path.realpath(lib.path)

    named = run_python(code, {"PYTHONPATH": str(SOURCE_DIR / "python"), lowlevel.LIBRARY_PATH_VARIABLE: str(folder)})
    assert named.returncode == 0, named.stderr
    assert named.stdout.strip() == str(folder / Path(lib.path).name)
