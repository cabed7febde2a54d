"""The pages folder scan: root pages, groups, header blocks and the order of the menu."""
import math
import os

import pytest

from quendal.qd_modules import menu


def make_tree(root, files):
    """files: relative path -> text (str), raw bytes, or None for a directory."""
    for rel, content in files.items():
        path = root / rel
        if content is None:
            path.mkdir(parents=True, exist_ok=True)
            continue
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, bytes):
            path.write_bytes(content)
        else:
            path.write_text(content, encoding="utf-8")
    return root


def header(**keys):
    return "'''\n" + "".join(f"{k}: {v}\n" for k, v in keys.items()) + "'''\nimport os\n"


@pytest.fixture
def pages(tmp_path):
    root = tmp_path / "pages"
    root.mkdir()
    return root


@pytest.fixture
def listing(monkeypatch):
    """Make os.listdir return names in a fixed order (ties keep the listing order)."""
    def use(order):
        real = os.listdir

        def listdir(path):
            names = real(path)
            return sorted(names, key=lambda n: order.index(n) if n in order else len(order))
        monkeypatch.setattr(os, "listdir", listdir)
    return use


def test_example_folder(pages, capsys):
    make_tree(pages, {
        "intro.py": header(title="Welcome", order_name=1),
        "about.py": "print('no header')\n",
        "reports/folder.yaml": "alias: Reports\n",
        "reports/daily.py": "",
        "reports/weekly.py": header(hidden="true"),
    })
    menu_dict, root_files = menu.build_simple_menu(str(pages))
    assert menu_dict == {"Reports": {"daily": "reports/daily"}}
    assert root_files == [("Welcome", "intro"), ("about", "about")]
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("value,key", [
    (7, (7.0, "007")),
    (-4, (-4.0, "-04")),
    (1234, (1234.0, "1234")),
    (True, (1.0, "001")),
    (False, (0.0, "000")),
    (3.0, (3.0, "003")),
    ("3", (3.0, "003")),
    ("3.0", (3.0, "003")),
    ("003", (3.0, "003")),
    (" +3 ", (3.0, "003")),
    ("1e1", (10.0, "010")),
    ("A", (math.inf, "A")),
    ("", (math.inf, "")),
    ("0x10", (math.inf, "0x10")),
    (None, (math.inf, "None")),
    ([1], (math.inf, "[1]")),
])
def test_order_name_keys(value, key):
    assert menu.normalize_order_name(value) == key


def test_order_keys_of_fractions_and_non_finite_numbers_stay_ordered():
    a, b = menu.normalize_order_name("2.5"), menu.normalize_order_name(2.5)
    assert a == b and a[0] == 2.5
    assert menu.normalize_order_name("2.5") < menu.normalize_order_name("3")
    # NaN must not break the ordering: every key compares with every other
    keys = [menu.normalize_order_name(v) for v in
            ("nan", float("nan"), "inf", "-inf", "Infinity", "b", "1", 2.5)]
    ordered = sorted(keys)
    assert all(x <= y for x, y in zip(ordered, ordered[1:]))
    assert ordered[0] == (-math.inf, ordered[0][1])


def test_root_pages_sort_numbers_first_then_text(pages, listing):
    names = ["10", "9", "2.5", "b", "A", "a", "01", "1"]
    listing([f"p{i}.py" for i in range(len(names))])
    make_tree(pages, {f"p{i}.py": header(order_name=n) for i, n in enumerate(names)})
    _, root_files = menu.build_simple_menu(str(pages))
    order = [names[int(route[1:])] for _, route in root_files]
    # 01 and 1 compare equal and keep the listing order
    assert order == ["01", "1", "2.5", "9", "10", "A", "a", "b"]


HEADER_CASES = [
    ("keys in any case, blanks trimmed",
     "'''\nTITLE:   Sales  \nOrder_Name: 2\nHidden: TRUE\n'''\n",
     {"title": "Sales", "order_name": "2", "hidden": True}),
    ("hidden false and yes", "'''\nhidden: false\n'''", {"hidden": False}),
    ("hidden yes is no key", "'''\nhidden: yes\n'''", None),
    ("inside a longer word", "'''\nsubtitle: Overview\n'''", {"title": "Overview"}),
    ("empty key line takes the next line", "'''\ntitle:\nNext line\n'''", {"title": "Next line"}),
    ("first occurrence wins", "'''\ntitle: One\ntitle: Two\n'''", {"title": "One"}),
    ("double quotes are no block", '"""\ntitle: X\n"""\n', None),
    ("first single-quoted block anywhere",
     "import os\nx = 1\n'''\ntitle: Later\n'''\n'''\ntitle: Last\n'''\n", {"title": "Later"}),
    ("a block without keys", "'''\njust a docstring\n'''", None),
    ("no block at all", "print(1)\n", None),
]


@pytest.mark.parametrize("label,text,expected", HEADER_CASES, ids=[c[0] for c in HEADER_CASES])
def test_header_blocks(tmp_path, capsys, label, text, expected):
    path = tmp_path / "page.py"
    path.write_text(text, encoding="utf-8")
    assert menu.extract_yaml_header(str(path)) == expected
    assert capsys.readouterr().out == ""


def test_unreadable_headers_are_reported_and_the_page_listed_by_stem(pages, capsys):
    make_tree(pages, {
        "latin.py": "'''\ntitle: Caf\xe9\n'''\n".encode("latin-1"),
        "grp/dir.py": None,
        "grp/ok.py": header(title="Fine"),
    })
    err = menu.extract_yaml_header(str(pages / "latin.py"))
    line = capsys.readouterr().out
    assert err is None
    assert line.startswith("解析文件头部信息时出错: ") and "utf-8" in line and line.count("\n") == 1

    menu_dict, root_files = menu.build_simple_menu(str(pages))
    assert root_files == [("latin", "latin")]
    assert menu_dict == {"grp": {"dir": "grp/dir", "Fine": "grp/ok"}}
    out = capsys.readouterr().out.splitlines()
    assert len(out) == 2 and all(l.startswith("解析文件头部信息时出错: ") for l in out)
    assert any("Is a directory" in l for l in out)


def test_which_names_are_pages_and_groups(pages):
    make_tree(pages, {
        "__init__.py": header(title="Package"),
        ".notes.py": "",
        "x.PY": "",
        "readme.txt": "",
        "dir.py": None,
        ".hidden/a.py": "",
        "qd_system/b.py": "",
        "__pycache__/c.cpython-311.pyc": "",
        "g/__init__.py": "",
        "g/deep/d.py": "",
        "g/notes.txt": "",
    })
    menu_dict, root_files = menu.build_simple_menu(str(pages))
    assert root_files == [(".notes", ".notes")]
    assert menu_dict == {"g": {"__init__": "g/__init__"}}


def test_groups_aliases_and_order(pages, listing, capsys):
    listing(["b1", "b2", "a.py", "z.py"])
    make_tree(pages, {
        "ten/folder.yaml": "alias: Ten\norder_name: 10\n",
        "ten/t.py": "",
        "two/folder.yaml": "order_name: 2\n",
        "two/t.py": "",
        "alpha/t.py": "",
        "num/folder.yaml": "alias: 42\n",
        "num/t.py": "",
        "empty/folder.yaml": "",
        "empty/t.py": "",
        "plain/folder.yaml": "just some words\n",
        "plain/t.py": "",
        # two groups with one alias: the one sorting later wins, at the earlier place
        "b1/folder.yaml": "alias: Same\norder_name: 5\n",
        "b1/one.py": "",
        "b2/folder.yaml": "alias: Same\norder_name: 6\n",
        "b2/two.py": "",
        # two pages with one title: the later route wins
        "dup/a.py": header(title="Page", order_name=1),
        "dup/z.py": header(title="Page", order_name=2),
    })
    menu_dict, root_files = menu.build_simple_menu(str(pages))
    assert root_files == []
    assert list(menu_dict) == ["two", "Same", "Ten", "alpha", "dup", "empty", 42, "plain"]
    assert menu_dict["Same"] == {"two": "b2/two"}
    assert menu_dict["dup"] == {"Page": "dup/z"}
    assert menu_dict[42] == {"t": "num/t"}
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("text,error", [
    ("alias: [a\n", None),                       # YAML syntax error
    ("alias: [Reports, Daily]\norder_name: 1\n", "unhashable type: 'list'"),
    ("alias: {name: Reports}\n", "unhashable type: 'dict'"),
    ("alias\n", "string indices must be integers"),  # a text holding the word
])
def test_broken_folder_yaml_keeps_the_folder_name(pages, capsys, text, error):
    make_tree(pages, {"reports/folder.yaml": text, "reports/daily.py": "", "solo.py": ""})
    menu_dict, root_files = menu.build_simple_menu(str(pages))
    assert menu_dict == {"reports": {"daily": "reports/daily"}}
    assert root_files == [("solo", "solo")]
    out = capsys.readouterr().out
    prefix = "读取 " + os.path.join(str(pages), "reports", "folder.yaml") + " 时出错: "
    assert out.startswith(prefix)
    if error:  # (a YAML error's own text spans several lines)
        assert error in out and out.count("\n") == 1


def test_pages_folder_location(tmp_path, monkeypatch, capsys):
    app = make_tree(tmp_path / "app", {"pages/a.py": ""})
    cwd = make_tree(tmp_path / "cwd", {"pages/b.py": ""})
    other = make_tree(tmp_path / "other", {"c.py": ""})
    monkeypatch.chdir(cwd)

    monkeypatch.delenv("userscript_dir", raising=False)
    assert menu.build_simple_menu() == ({}, [("b", "b")])
    monkeypatch.setenv("userscript_dir", "")
    assert menu.build_simple_menu() == ({}, [("b", "b")])
    monkeypatch.setenv("userscript_dir", str(app))
    assert menu.build_simple_menu() == ({}, [("a", "a")])
    assert menu.build_simple_menu(pages_path=None) == ({}, [("a", "a")])  # None: the default
    assert menu.build_simple_menu(pages_path=str(other)) == ({}, [("c", "c")])

    for missing in (str(tmp_path / "nowhere"), str(other / "c.py")):
        assert menu.build_simple_menu(missing) == ({}, [])
    (cwd / "pages" / "b.py").write_text(header(hidden="True"))
    monkeypatch.delenv("userscript_dir")
    assert menu.build_simple_menu() == ({}, [])
    assert capsys.readouterr().out == ""


def test_scan_functions_take_one_argument():
    for call in (lambda: menu.build_simple_menu("a", "b"),
                 lambda: menu.extract_yaml_header(),
                 lambda: menu.normalize_order_name(1, 2),
                 lambda: menu.normalize_order_name(value=1)):
        with pytest.raises(TypeError):
            call()
