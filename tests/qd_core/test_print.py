import io

import pytest

from quendal.qd_core import print as logmod
from quendal.qd_core.print import myprint

E = "\x1b"
G, Y, R0 = E + "[92m", E + "[93m", E + "[0m"


@pytest.fixture
def verbose():
    old = logmod.verbose
    yield lambda on: setattr(logmod, "verbose", on)
    logmod.verbose = old


def test_colour_table():
    assert list(logmod.COLORS.items()) == [
        ("red", E + "[91m"), ("green", G), ("yellow", Y), ("blue", E + "[94m"),
        ("purple", E + "[95m"), ("cyan", E + "[96m"), ("white", E + "[97m"), ("reset", R0),
    ]
    assert logmod.verbose is False


CASES = [
    # (verbose, args, kwargs, expected output)
    (False, ("a", 1), {}, ""),
    (False, ("a",), {"color": "red", "sep": "-"}, ""),
    (False, ("a",), {"force_verbose": True}, G + "a" + R0 + "\n"),
    (True, ("a", 1), {}, G + "a" + R0 + " " + G + "1" + R0 + "\n"),
    (1, ("x",), {"force_verbose": False}, G + "x" + R0 + "\n"),
    (True, (), {}, "\n"),
    (True, ("x",), {"color": "orange"}, Y + "x" + R0 + "\n"),
    (True, ("x",), {"color": "Red"}, Y + "x" + R0 + "\n"),
    (True, ("x",), {"color": "reset"}, R0 + "x" + R0 + "\n"),
    (True, ("a", "b"), {"sep": "-"}, G + "a" + R0 + "-" + G + "b" + R0 + "\n"),
    (True, ("a",), {"end": ""}, G + "a" + R0),
    (True, (2.5, None, [1]), {"color": "blue"},
     " ".join(E + "[94m" + s + R0 for s in ("2.5", "None", "[1]")) + "\n"),
]


@pytest.mark.parametrize("on,args,kwargs,expected", CASES)
def test_myprint_output(capsys, verbose, on, args, kwargs, expected):
    verbose(on)
    assert myprint(*args, **kwargs) is None
    assert capsys.readouterr().out == expected


def test_file_keyword_receives_the_line(capsys, verbose):
    verbose(True)
    buf = io.StringIO()
    myprint("hi", file=buf, flush=True)
    assert buf.getvalue() == G + "hi" + R0 + "\n"
    assert capsys.readouterr().out == ""


def test_flag_is_read_at_every_call(capsys, verbose):
    from quendal.qd_core.print import myprint as imported_earlier
    verbose(False)
    imported_earlier("no")
    verbose(True)
    imported_earlier("yes")
    assert capsys.readouterr().out == G + "yes" + R0 + "\n"


def test_errors_only_while_logging_is_on(capsys, verbose):
    class Bad:
        def __format__(self, spec):
            raise ValueError("boom")

    verbose(False)
    myprint(Bad(), bogus=1, color=[])  # nothing is converted, looked up or printed
    verbose(True)
    with pytest.raises(TypeError):
        myprint("x", bogus=1)
    with pytest.raises(TypeError):
        myprint("x", color=[])
    with pytest.raises(ValueError):
        myprint("ok", Bad())
    assert capsys.readouterr().out == ""
