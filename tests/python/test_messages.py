"""What the Python module says when something is refused: the thing that is
wrong, as the command-line tool says it."""

import pytest

from morvane.errors import MorvaneError


@pytest.mark.parametrize("key, value, device, message", [
    ("bogus", "1", 0, "has no option 'bogus'"),
    ("lan-enabled", "300", 0, "does not take '300' for lan-enabled"),
    ("input1", "saw 1 1", 0, "does not take 'saw 1 1' for input1"),
    ("serial", "BENCH-7", 5, "no simulated instrument at DeviceIndex 5"),
], ids=["unknown key", "refused value", "refused signal", "absent instrument"])
def test_a_refused_bench_option_names_the_key_or_the_value(bench, key, value, device, message):
    with pytest.raises(MorvaneError, match=message):
        bench.set_option(key, value, device)


def test_a_taken_bench_option_raises_nothing(bench):
    bench.set_option("serial", "BENCH-7")
