import os
import subprocess
import sys

import pytest

from quendal import pyramid

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def body(capsys, func, rows):
    func(rows)
    out = capsys.readouterr().out
    assert out.endswith("\n")
    lines = out.split("\n")[:-1]
    assert lines[0] == ""
    return lines[1:3], lines[3:]


ROWS5 = {
    "print_basic_pyramid": ["    *", "   ***", "  *****", " *******", "*********"],
    "print_reverse_pyramid": ["*********", " *******", "  *****", "   ***", "    *"],
    "print_number_pyramid": ["    1", "   121", "  12321", " 1234321", "123454321"],
    "print_letter_pyramid": ["    A", "   ABA", "  ABCBA", " ABCDCBA", "ABCDEDCBA"],
    "print_hollow_pyramid": ["    *", "   * *", "  *   *", " *     *", "*********"],
    "print_diamond": ["    *", "   ***", "  *****", " *******", "*********",
                      " *******", "  *****", "   ***", "    *"],
    "print_even_pyramid": ["    **", "   ****", "  ******", " ********", "**********"],
}

HEADINGS = {
    "print_basic_pyramid": ("1. Basic Pyramid:", "1. 基本金字塔："),
    "print_reverse_pyramid": ("2. Reverse Pyramid:", "2. 倒金字塔："),
    "print_number_pyramid": ("3. Number Pyramid:", "3. 数字金字塔："),
    "print_letter_pyramid": ("4. Letter Pyramid:", "4. 字母金字塔："),
    "print_hollow_pyramid": ("5. Hollow Pyramid:", "5. 空心金字塔："),
    "print_diamond": ("6. Diamond (Double Pyramid):", "6. 菱形（双金字塔）："),
    "print_even_pyramid": ("7. Even Rows Pyramid:", "7. 偶数行金字塔："),
}

ROWS1 = {"print_basic_pyramid": "*", "print_reverse_pyramid": "*", "print_number_pyramid": "1",
         "print_letter_pyramid": "A", "print_hollow_pyramid": "*", "print_diamond": "*",
         "print_even_pyramid": "**"}


@pytest.mark.parametrize("name", list(ROWS5))
def test_each_pyramid(capsys, name):
    func = getattr(pyramid, name)
    head, lines = body(capsys, func, 5)
    assert tuple(head) == HEADINGS[name]
    assert lines == ROWS5[name]
    for rows in (0, -3):
        assert body(capsys, func, rows) == (list(HEADINGS[name]), [])
    assert body(capsys, func, 1)[1] == [ROWS1[name]]
    func(rows=2)  # keyword form
    capsys.readouterr()


def test_larger_inputs(capsys):
    assert body(capsys, pyramid.print_number_pyramid, 10)[1][-1] == "12345678910987654321"
    letters = body(capsys, pyramid.print_letter_pyramid, 28)[1]
    assert letters[-1] == "".join(map(chr, range(65, 93))) + "".join(map(chr, range(91, 64, -1)))
    hollow = body(capsys, pyramid.print_hollow_pyramid, 6)[1]
    assert [line.count("*") for line in hollow] == [1, 2, 2, 2, 2, 11]
    assert body(capsys, pyramid.print_diamond, 4)[1].count("*******") == 1


@pytest.mark.parametrize("bad,message", [
    ("5", 'can only concatenate str (not "int") to str'),
    (2.5, "'float' object cannot be interpreted as an integer"),
])
def test_bad_rows_fail_after_the_heading(capsys, bad, message):
    with pytest.raises(TypeError, match=message.replace("(", r"\(").replace(")", r"\)")):
        pyramid.print_basic_pyramid(bad)
    assert capsys.readouterr().out == "\n1. Basic Pyramid:\n1. 基本金字塔：\n"
    with pytest.raises(TypeError):
        pyramid.print_diamond()
    assert capsys.readouterr().out == ""


def test_docstrings():
    assert pyramid.__doc__ == (
        "\nPrint various forms of pyramids\n打印多种形式的金字塔\n"
        "Supports: basic pyramid, reverse pyramid, number pyramid, letter pyramid, hollow pyramid, etc.\n"
        "支持：基本金字塔、倒金字塔、数字金字塔、字母金字塔、空心金字塔等\n")
    assert pyramid.print_diamond.__doc__ == "Print diamond (double pyramid)\n    打印菱形（双金字塔）"
    assert pyramid.main.__doc__ == "Main function\n    主函数"


def expected_main():
    out = ["Print various forms of pyramids", "多种形式的金字塔打印", "=" * 50]
    for name in ROWS5:
        out += [""] + list(HEADINGS[name]) + ROWS5[name]
    out += ["", "=" * 50, "所有金字塔打印完成！"]
    return "\n".join(out) + "\n"


def test_main_and_command_line(capsys, monkeypatch):
    pyramid.main()
    assert capsys.readouterr().out == expected_main()
    assert expected_main().count("\n") == 66
    proc = subprocess.run([sys.executable, "-m", "quendal", "pyramid"], capture_output=True,
                          text=True, check=True, cwd=ROOT)
    assert proc.stdout == expected_main()
    calls = []
    monkeypatch.setattr(pyramid, "print_diamond", lambda rows: calls.append(rows))
    pyramid.main()
    assert calls == [5]


def test_import_prints_nothing():
    proc = subprocess.run([sys.executable, "-c", "import quendal.pyramid"], capture_output=True,
                          text=True, check=True, cwd=ROOT)
    assert proc.stdout == ""
