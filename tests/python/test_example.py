"""The plotting example runs as a user would run it and writes a real PNG."""

import subprocess
import sys

import pytest

from conftest import SOURCE_DIR, require


def test_capture_plot_writes_a_png_of_the_capture(lib, tmp_path):
    pytest.importorskip("matplotlib")
    require(lib, "dsoKXGetData", "ddsDownload")
    out = tmp_path / "capture.png"
    result = subprocess.run([sys.executable, str(SOURCE_DIR / "examples" / "python" / "capture_plot.py"),
                             "--out", str(out)], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert "2000 samples of channels 0, 1 plotted to" in result.stdout

    import matplotlib.image

    image = matplotlib.image.imread(out)
    assert image.shape[:2] == (500, 1000)
    assert image.std() > 0.05  # not a blank page
