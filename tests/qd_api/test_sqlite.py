import sqlite3
import threading

import pytest

pd = pytest.importorskip("pandas")
sq = pytest.importorskip("quendal.qd_api.sqlite")


@pytest.fixture
def dbfile(tmp_path):
    """An existing, empty database file."""
    path = tmp_path / "app.db"
    sqlite3.connect(path).close()
    return str(path)


@pytest.fixture
def db(dbfile):
    d = sq.sqlite(dbfile)
    yield d
    d.conn.close()


def other_view(dbfile, sql):
    """What a second connection to the same file reads."""
    with sqlite3.connect(dbfile) as conn:
        return conn.execute(sql).fetchall()


def test_without_a_connection():
    d = sq.dataKitSql()
    assert d.conn is None
    assert d.query("select 1") is None
    assert d.pd_query("select 1") is None
    assert d.loadTable("t") is None
    ok, err = d.execute("select 1")
    assert ok is False and isinstance(err, AttributeError)
    for call in (d.commit, d.close, lambda: d.dropTable("t"), lambda: d.fetchData("select 1")):
        with pytest.raises(AttributeError):
            call()
    with pytest.raises(TypeError):
        d.fetchTableNames()


def test_open_of_a_missing_file(tmp_path, dbfile, capsys, monkeypatch):
    missing = str(tmp_path / "nope.db")
    assert sq.sqlite(missing).conn is None
    assert capsys.readouterr().out == f"not find file of {missing}\n"

    d = sq.sqlite(dbfile)
    conn = d.conn
    said = []
    monkeypatch.setattr(sq, "write", said.append)
    assert d.open(missing) is False
    assert said == ["not find file of " + missing]
    assert d.filename == missing and d.conn is conn and d.c is d.cursor
    assert not (tmp_path / "nope.db").exists()
    with pytest.raises(TypeError):
        d.open(tmp_path / "nope.db")  # a path object cannot be joined to the message
    conn.close()


def test_open_connects_with_one_cursor(dbfile):
    d = sq.dataKitSql()
    assert d.open(dbfile) is True
    assert d.filename == dbfile and isinstance(d.conn, sqlite3.Connection)
    assert d.c is d.cursor and d.c.connection is d.conn
    d.close()
    with pytest.raises(sqlite3.ProgrammingError):
        d.query("select 1")
    ok, err = d.execute("select 1")
    assert ok is False and isinstance(err, sqlite3.ProgrammingError)


def test_execute_results(db):
    assert db.execute("create table t(a integer, b text)") is False
    assert db.lastrowid == 0
    assert db.execute("insert into t values (?, ?)", (1, "one")) is True
    assert db.lastrowid == 1
    # the count covers the connection's life: a statement that changes nothing is True now
    assert db.execute("update t set b = 'x' where a = 99") is True

    assert db.execute("insert into t values (?, ?)", [(2, "two"), (3, "three")]) is True
    assert db.execute("insert into t values (:a, :b)", {"a": 4, "b": "four"}) is True
    assert db.lastrowid == 4

    class Row(list):
        pass

    assert db.execute("insert into t values (?, ?)", Row([5, "five"])) is True  # bound once
    assert db.fetchData("select a, b from t order by a") == [
        (1, "one"), (2, "two"), (3, "three"), (4, "four"), (5, "five")]

    for sql, param, error in [
        ("insert into nowhere values (1)", None, sqlite3.OperationalError),
        ("insert into t values (?, ?)", (1,), sqlite3.ProgrammingError),
        ("insert into t values (?, ?)", [(1, "a"), (2,)], sqlite3.ProgrammingError),
    ]:
        ok, err = db.execute(sql, param)
        assert ok is False and type(err) is error
        assert db.lastrowid == 5


def test_a_failed_execute_tests_false_and_still_reads_as_its_pair(db):
    result = db.execute("insert into nowhere values (1)")
    assert not result and bool(result) is False
    ok, err = result
    assert result == (False, err) and result[0] is False and result[1] is err
    assert isinstance(err, sqlite3.OperationalError) and len(result) == 2
    assert repr(result) == repr((False, err))
    if db.execute("insert into nowhere values (1)"):
        pytest.fail("a failed write read as a success")


@pytest.mark.parametrize("isolation", ["", "IMMEDIATE", None])
def test_a_failing_batch_leaves_nothing_and_keeps_earlier_work(db, dbfile, isolation):
    db.conn.isolation_level = isolation
    db.execute("create table t(a integer primary key)")
    db.commit()
    assert db.execute("insert into t values (?)", (1,)) is True    # earlier, same transaction
    ok, err = db.execute("insert into t values (?)", [(2,), (3,), (1,)])  # 1 again: fails
    assert ok is False and isinstance(err, sqlite3.IntegrityError)
    assert db.fetchData("select a from t") == [(1,)]
    db.commit()
    assert other_view(dbfile, "select a from t") == [(1,)]
    # a batch that succeeds is kept, and waits for commit as a single statement does
    assert db.execute("insert into t values (?)", [(2,), (3,)]) is True
    if isolation is not None:
        assert other_view(dbfile, "select count(*) from t") == [(1,)]
    db.commit()
    assert other_view(dbfile, "select a from t order by a") == [(1,), (2,), (3,)]


def test_a_failing_batch_on_a_fresh_transaction_rolls_back_only_itself(db, dbfile):
    db.execute("create table t(a integer primary key)")
    db.commit()
    ok, _ = db.execute("insert into t values (?)", [(1,), (1,)])
    assert ok is False and not db.conn.in_transaction
    assert db.execute("insert into t values (?)", (5,)) is True
    db.commit()
    assert other_view(dbfile, "select a from t") == [(5,)]


def test_changes_are_seen_by_others_only_after_commit(db, dbfile):
    db.execute("create table t(a)")
    db.execute("insert into t values (?)", [(1,), (2,)])
    assert other_view(dbfile, "select count(*) from t") == [(0,)]
    db.commit()
    assert other_view(dbfile, "select a from t order by a") == [(1,), (2,)]


@pytest.mark.parametrize("call", [
    lambda d: d.query("select * from missing"),
    lambda d: d.pd_query("select * from t where a = ?", (1, 2)),
    lambda d: d.loadTable("missing"),
    lambda d: d.fetchData("select nonsense from t"),
])
def test_a_failing_read_raises_the_bindings_error_and_keeps_pending_changes(db, dbfile, call):
    db.execute("create table t(a)")
    db.commit()
    db.execute("insert into t values (7)")
    with pytest.raises(sqlite3.Error):
        call(db)
    db.commit()
    assert other_view(dbfile, "select a from t") == [(7,)]


def test_query_frame_and_column_types(db):
    db.execute("create table t(i integer, s text, r real, n integer)")
    db.execute("insert into t values (?, ?, ?, ?)", [(1, "a", 1.5, None), (2, "b", 2.5, 3)])
    frame = db.query("select * from t order by i")
    reference = pd.read_sql_query("select * from t order by i", db.conn)
    assert list(frame.columns) == ["i", "s", "r", "n"]
    assert [str(t) for t in frame.dtypes] == ["object", "object", "float64", "float64"]
    assert [type(v) for v in frame["i"]] == [int, int]
    pd.testing.assert_frame_equal(frame.drop(columns="i"), reference.drop(columns="i"))
    assert list(frame["i"]) == list(reference["i"])

    assert db.query("select i from t where i > ?", (1,))["i"].tolist() == [2]
    assert list(db.query("select i, s from t where 0").columns) == ["i", "s"]
    # two columns of one name keep both, each converted
    both = db.query("select i, i from t order by i")
    assert both.shape == (2, 2) and all(str(t) == "object" for t in both.dtypes)


@pytest.mark.parametrize("name", ['a"b', "x'; DROP TABLE keep; --", 'q"; DROP TABLE keep; --', "semi;colon", 5])
def test_table_names_are_identifiers(db, name):
    quoted = '"' + str(name).replace('"', '""') + '"'
    db.execute("create table keep(a)")
    db.execute(f"create table {quoted}(v text)")
    db.execute(f"insert into {quoted} values (?)", [("x",), ("y",)])

    frame = db.loadTable(name)
    assert frame.columns[0].lower() == "rowid"
    assert frame.iloc[:, 0].tolist() == [1, 2] and type(frame.iloc[0, 0]) is int
    assert frame["v"].tolist() == ["x", "y"]

    db.dropTable(name)
    assert db.fetchTableNames() == ["keep"]
    db.dropTable(name)  # no such table: nothing happens


def test_read_csv(db, dbfile, tmp_path):
    people = tmp_path / "people.csv"
    people.write_text("name,age\nAda,36\nAlan,41\n")
    db.execute("create table pending(a)")
    assert db.read_csv(str(people)) is None
    table = db.loadTable("people")
    assert list(table.columns)[1:] == ["name", "age"]
    assert table["age"].tolist() == [36, 41]
    db.read_csv(str(people))
    assert db.loadTable("people")["name"].tolist() == ["Ada", "Alan", "Ada", "Alan"]
    # pandas' writer commits, the earlier pending change with it, as the docstring says
    assert "commits" in sq.dataKitSql.read_csv.__doc__
    assert other_view(dbfile, "select name from sqlite_master where name = 'pending'") == [("pending",)]

    dotted = tmp_path / "sales.2024.csv"
    dotted.write_text("x\n1\n")
    db.read_csv(str(dotted))
    db.read_csv(str(dotted), table_name="other")
    assert db.fetchTableNames() == ["other", "pending", "people", "sales.2024"]


def test_table_names_sorted(db):
    assert db.fetchTableNames() == []
    for name in ("zeta", "Beta", "alpha"):
        db.execute(f"create table {name}(a)")
    assert db.fetchTableNames() == ["Beta", "alpha", "zeta"]


def test_rows_and_dict_factory(db):
    db.execute("create table t(x, y)")
    db.execute("insert into t values (1, 2)")
    assert db.fetchData("select x, y from t") == [(1, 2)]
    assert db.fetchData("select x from t where y = ?", (2,)) == [(1,)]

    cur = db.conn.execute("select x, y, y as x from t")
    assert sq.dict_factory(cur, (1, 2, 3)) == {"x": 3, "y": 2}
    cur = db.conn.execute("select x, y from t")
    assert sq.dict_factory(cur, cur.fetchone()) == {"x": 1, "y": 2}


def test_a_base_class_usable_from_another_thread(dbfile):
    class Notes(sq.dataKitSql):
        def add(self, text):
            return self.execute("insert into notes(text) values (?)", (text,))

    notes = Notes(dbfile)
    notes.execute("create table notes(text)")
    done = []
    worker = threading.Thread(target=lambda: done.append(notes.add("from a thread")))
    worker.start()
    worker.join()
    assert done == [True]
    assert notes.fetchData("select text from notes") == [("from a thread",)]
    notes.close()


def test_documentation():
    # The fixed texts open the docstrings; the English explanation follows.
    assert sq.dataKitSql.__doc__.startswith(
        "\n    dataKitSql for sqlite3\n    简单数据库工具类\n"
        "    编写这个类主要是为了封装sqlite，继承此类复用方法\n    ")
    assert sq.dataKitSql.close.__doc__.startswith("\n        关闭数据库\n        ")
    assert sq.dataKitSql.execute.__doc__.startswith(
        "\n        执行数据库的增、删、改\n        sql：sql语句\n"
        "        param：数据，可以是list或tuple，亦可是None\n        retutn：成功返回True\n        ")
    assert sq.dataKitSql.fetchData.__doc__.startswith(
        "\n        查询语句\n        sql：sql语句\n        param：参数,可为None\n"
        "        retutn：成功返回True\n        ")
