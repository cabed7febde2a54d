// A small helper over one SQLite database file: `db = sqlite("app.db")`, then `execute`,
// `query` (a data frame), `fetchData` (a list of tuples), `read_csv`, `loadTable`, `dropTable`,
// `fetchTableNames`, `commit` and `close`.
//
// Everything goes through the interpreter's `sqlite3` and pandas, both held as module attributes
// and read at each use. Table names reach SQL only as quoted identifiers and values only as
// parameters. Queries run on a cursor of the binding and the frame is built from its rows, so a
// failing query raises the binding's own error and leaves the caller's open transaction alone.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "common/common.hpp"

namespace py = pybind11;

namespace {

// Passed to each function, method and class spec below, so the Python objects made here report
// this module as theirs.
constexpr const char *MODULE_NAME = "quendal.qd_api.sqlite";

constexpr const char *CLASS_DOC = R"~(
    dataKitSql for sqlite3
    简单数据库工具类
    编写这个类主要是为了封装sqlite，继承此类复用方法
    
    A small helper over one existing SQLite database file; subclass it to add
    the queries of your application.

    dataKitSql(dbfile=None): with a `dbfile` other than None, opens that file at
    once (see `open`; a file that does not exist leaves `conn` None).

    Methods: open(filename), execute(sql, param=None), query(sql, param=None) and
    pd_query (a pandas data frame), fetchData(sql, param=None) (a list of tuples),
    read_csv(csvfile, table_name=None), loadTable(table_name),
    dropTable(tablename), fetchTableNames(), commit(), close().
    Attributes: `conn` (the sqlite3 connection or None), `c` and `cursor` (its
    cursor), `filename`, `lastrowid` (after a successful `execute`).
    Pass values through `param`, never by pasting them into the statement.

    Example:
        from quendal.qd_api.sqlite import sqlite
        db = sqlite("app.db")
        db.execute("insert into notes(text) values (?)", ["hello"]); db.commit()
        frame = db.query("select * from notes where id > ?", [10])
    )~";

constexpr const char *CLOSE_DOC = R"~(
        关闭数据库
        
        Closes the cursor and the connection; uncommitted changes are lost.
        Returns None.

        Example:
            db.commit(); db.close()
        )~";

constexpr const char *EXECUTE_DOC = R"~(
        执行数据库的增、删、改
        sql：sql语句
        param：数据，可以是list或tuple，亦可是None
        retutn：成功返回True
        
        Runs one statement that changes the database (insert, update, delete,
        create ...) on the object's cursor; call `commit()` to keep the change.

        Options:
          sql           the statement, with ? (or :name) placeholders
          param=None    the values: a tuple or dict for one statement; a list of
                        tuples runs the statement once per tuple, all or none

        Returns True when the connection has made any change since it was
        opened, else False; on an error, a Failure: the pair (False, the error),
        which tests false. Sets `lastrowid`.

        Example:
            ok = db.execute("insert into notes(text) values (?)", ("hi",))
            db.execute("delete from notes where id = ?", [(1,), (2,)])
        )~";

constexpr const char *FETCH_DATA_DOC = R"~(
        查询语句
        sql：sql语句
        param：参数,可为None
        retutn：成功返回True
        
        Runs a query on the object's cursor and returns all its rows.

        Options:
          sql           the query, with ? (or :name) placeholders
          param=None    the values for the placeholders (a tuple, list or dict)

        Returns the list of rows, each a tuple. Errors of the query are raised.

        Example:
            rows = db.fetchData("select id, text from notes where id > ?", (10,))
        )~";

constexpr const char *READ_CSV_DOC = R"~(
        导入CSV文件到表中（表名默认取文件名，不含扩展名），行追加在已有行之后。
        注意：写入由 pandas 完成，它会提交连接上尚未提交的更改（出错时回滚）。
        Imports a CSV file into a table (named after the file by default), appending its rows.
        The rows are written by pandas, which commits the connection's pending changes
        (or rolls them back on an error).

        Options:
          csvfile            the path of the CSV file (its first line names the columns)
          table_name=None    the table; None: the file's name without its extension.
                             A missing table is created.

        Returns None.

        Example:
            db.read_csv("data/sales.csv")            # into the table "sales"
        )~";

constexpr const char *INIT_DOC = R"~(
        Makes the helper; with a `dbfile` other than None it opens that file (see `open`).
        )~";

constexpr const char *OPEN_DOC = R"~(
        Connects to the SQLite file `filename`, which must exist (it is never created).

        Returns True when connected; False, after printing "not find file of <filename>",
        when the file does not exist. Sets `filename`, `conn`, `c` and `cursor`.

        Example:
            if not db.open("app.db"): qd.message.error("no database")
        )~";

constexpr const char *COMMIT_DOC = R"~(
        Commits the changes made since the last commit. Returns None.

        Example:
            db.execute("update notes set done = 1"); db.commit()
        )~";

constexpr const char *LOAD_TABLE_DOC = R"~(
        Reads a whole table as a pandas data frame, its row id first.

        Options:
          table_name    the table (quoted as an identifier, never pasted as SQL)

        Returns the data frame (None when no database is open).

        Example:
            qd.table(db.loadTable("notes"))
        )~";

constexpr const char *DROP_TABLE_DOC = R"~(
        Drops the table `tablename` if it exists (quoted as an identifier). Returns None.

        Example:
            db.dropTable("old_notes"); db.commit()
        )~";

constexpr const char *QUERY_DOC = R"~(
        Runs a query and returns its result as a pandas data frame.

        Options:
          sql           the query, with ? (or :name) placeholders
          param=None    the values for the placeholders (a tuple, list or dict)

        Returns the data frame, one column per result column (integer columns hold
        plain Python ints); None when no database is open. Errors are raised and
        leave an open transaction alone.

        Example:
            frame = db.query("select * from notes where done = ?", (0,))
        )~";

constexpr const char *PD_QUERY_DOC = R"~(
        The same as `query(sql, param=None)`: returns a pandas data frame.

        Example:
            frame = db.pd_query("select count(*) as n from notes")
        )~";

constexpr const char *TABLE_NAMES_DOC = R"~(
        Returns the names of the database's tables as a sorted list of strings.

        Example:
            if "notes" not in db.fetchTableNames(): db.execute("create table notes(text)")
        )~";

constexpr const char *SQLITE_DOC = R"~(
    Opens an SQLite database file: the same as dataKitSql(dbfile).

    Options:
      dbfile=None    the path of an existing database file; None: open one later
                     with `open(filename)`

    Returns the dataKitSql helper (see help(dataKitSql) for its methods).

    Example:
        from quendal.qd_api.sqlite import sqlite
        db = sqlite("app.db")
        qd.table(db.query("select * from notes"))
    )~";

// Ends up as the docstring of the module-level `write`, which `open` calls through the module
// attribute to report a missing file.
constexpr const char *WRITE_DOC = "Prints `msg` as one line; the helper's messages go through it. Returns None.";

constexpr const char *DICT_FACTORY_DOC = R"~(
    A row factory for sqlite3: the row as a dict of column name to value.

    Example:
        db.conn.row_factory = dict_factory
    )~";

// The type filter leaves out indexes and views, which `sqlite_master` lists too. The order is
// SQLite's default byte-wise one, so "Zoo" comes before "apple".
constexpr const char *TABLE_NAMES_SQL = "select name from sqlite_master where type='table' order by name";

// Unusable until the module's init code has called `bind`. The classes `Failure` and `dataKitSql`
// are found through it as well, so replacing one of these module attributes changes what later
// calls use.
qd::ModuleNames names;  // sqlite3, pd, os, write: looked up at each use

// A table or column name as an SQL identifier: in double quotes, inner double quotes doubled.
py::str quoted_identifier(py::handle name) {
    // Converts first, so a name that is not a string is quoted by its text form.
    py::str text = py::str(name);
    // The inner quotes must be doubled before the outer ones are added, or the outer ones would be
    // doubled too. The name a"b becomes "a""b", which SQLite reads as one identifier.
    py::object doubled = text.attr("replace")("\"", "\"\"");
    return py::str(py::str("\"") + doubled + py::str("\""));
}

// cursor.execute(sql) or cursor.execute(sql, param).
void run(py::handle cursor, py::handle sql, py::handle param) {
    // The binding does not accept None as a parameter set, so the argument has to be left out
    // altogether when the caller gave no values.
    if (param.is_none())
        cursor.attr("execute")(sql);
    else
        cursor.attr("execute")(sql, param);
}

// The class is found at call time, so this function can serve a `dataKitSql` that was replaced on
// the module after import.
py::object sqlite_body(py::handle, py::tuple v) { return names.get("dataKitSql")(v[0]); }

py::object write_body(py::handle, py::tuple v) {
    qd::builtin("print")(v[0]);
    return py::none();
}

// The argument order, cursor then row, is the one sqlite3 uses when it calls a `row_factory`. With
// columns id and text, the row (1, "hi") becomes {"id": 1, "text": "hi"}.
py::object dict_factory_body(py::handle, py::tuple v) {
    py::dict d;
    py::object row = v[1];
    Py_ssize_t i = 0;
    // Each entry of `description` is a tuple whose first item is the column name; the row is
    // walked in step by position. When two columns share a name, the later value replaces the
    // earlier one in the dict.
    for (auto column : v[0].attr("description")) {
        d[column[py::int_(0)]] = row[py::int_(i)];
        ++i;
    }
    return d;
}

py::object init_body(py::handle, py::tuple v) {
    py::handle self = v[0];
    // Set before anything is opened, so the attribute exists even when no file is given or the
    // file is missing. `query` tests this None; `c` and `cursor` get no such default and appear
    // only after a successful `open`.
    py::setattr(self, "conn", py::none());
    // Called through the instance, so a subclass that overrides `open` has its own version run by
    // the constructor.
    if (!v[1].is_none()) self.attr("open")(v[1]);
    return py::none();
}

py::object open_body(py::handle, py::tuple v) {
    py::handle self = v[0];
    py::object filename = v[1];
    // Stored before the existence test, so the attribute names the requested file even when the
    // call returns False. In that case `conn`, `c` and `cursor` keep whatever they held before.
    py::setattr(self, "filename", filename);
    // The test is needed because `sqlite3.connect` would create a missing file and hand back an
    // empty database.
    if (!qd::truthy(names.get("os").attr("path").attr("exists")(filename))) {
        names.get("write")(py::str("not find file of ") + filename);
        return py::bool_(false);
    }
    // Without `check_same_thread=False`, sqlite3 refuses to use the connection from a thread other
    // than the one that opened it. With it, callers that share the helper between threads must
    // serialize their writes themselves.
    py::object conn = names.get("sqlite3").attr("connect")(self.attr("filename"), py::arg("check_same_thread") = false);
    py::setattr(self, "conn", conn);
    py::object cursor = conn.attr("cursor")();
    // Both names refer to one cursor object, so running a statement on either, or closing it,
    // shows through the other.
    py::setattr(self, "c", cursor);
    py::setattr(self, "cursor", cursor);
    return py::bool_(true);
}

// Commits at the connection, so it covers work from each cursor of that connection, not just `c`.
// It needs an open database: with `conn` None the attribute lookup raises.
py::object commit_body(py::handle, py::tuple v) {
    v[0].attr("conn").attr("commit")();
    return py::none();
}

// Needs a successful `open` first, since `c` does not exist before it. The attributes are left in
// place, so after closing `conn` is not None and a later `query` raises the binding's error
// instead of returning None.
py::object close_body(py::handle, py::tuple v) {
    v[0].attr("c").attr("close")();
    v[0].attr("conn").attr("close")();
    return py::none();
}

py::object read_csv_body(py::handle, py::tuple v) {
    py::handle self = v[0];
    py::object csvfile = v[1];
    py::object table_name = v[2];
    if (table_name.is_none()) {
        py::object path = names.get("os").attr("path");
        // The directory goes first, then the last extension only: "data/sales.csv" gives "sales",
        // and "data/sales.2024.csv" gives "sales.2024".
        table_name = path.attr("splitext")(path.attr("basename")(csvfile))[py::int_(0)];
    }
    // The file is parsed completely before the database is touched, so a missing or unreadable CSV
    // raises with the table unchanged.
    py::object frame = names.get("pd").attr("read_csv")(csvfile);
    // "append" keeps existing rows and creates the table when it is missing. Turning `index` off
    // keeps the frame's own row numbers from being written as an extra column.
    frame.attr("to_sql")(table_name, self.attr("conn"), py::arg("if_exists") = "append", py::arg("index") = false);
    return py::none();
}

// SQLite's `*` does not include the row id, so it is asked for by name; a table declared WITHOUT
// ROWID therefore raises. Going through `pd_query`, and from there `query`, gives the same integer
// handling and the same None result without a connection.
py::object load_table_body(py::handle, py::tuple v) {
    py::str sql = py::str(py::str("SELECT ROWID, * FROM ") + quoted_identifier(v[1]));
    return v[0].attr("pd_query")(sql);
}

py::object drop_table_body(py::handle, py::tuple v) {
    // An identifier cannot be bound as a parameter, which is why the name is built into the text
    // in quoted form.
    py::str sql = py::str(py::str("DROP TABLE IF EXISTS ") + quoted_identifier(v[1]));
    // Runs on the shared cursor, so it discards any rows still waiting there. Unlike `execute`, an
    // error here is raised to the caller and not turned into a `Failure`.
    v[0].attr("c").attr("execute")(sql);
    return py::none();
}

// A batch is all or nothing, as one statement is: it runs under a savepoint, and a row that fails
// takes the batch's earlier rows back with it. Work done earlier in the open transaction stays.
// The savepoint statements run on a cursor of their own, so `c` reads as the batch left it.
void run_batch(py::handle conn, py::handle cursor, py::handle sql, py::handle param) {
    // With the binding's own transaction handling, begin as it would before the first row: a
    // savepoint opened outside a transaction would commit the batch when released.
    py::object level = conn.attr("isolation_level");
    // True only when the binding manages transactions (`isolation_level` is not None) and none is
    // open yet. It also decides how a failure is undone: a transaction begun here can be rolled
    // back whole, an older one only as far as the savepoint.
    bool began = !level.is_none() && !qd::truthy(conn.attr("in_transaction"));
    // The level is the word that follows BEGIN: "IMMEDIATE" gives "BEGIN IMMEDIATE", the lock mode
    // the caller chose for the connection.
    if (began) conn.attr("execute")(py::str("BEGIN ") + py::str(level));
    // If `isolation_level` is None and no transaction is open, this savepoint itself starts one,
    // and releasing it commits the batch, in keeping with autocommit mode.
    conn.attr("execute")(py::str("SAVEPOINT quendal_batch"));
    try {
        // With three rows where the third breaks a constraint, the first two are already written
        // when this raises; the handler below removes them.
        cursor.attr("executemany")(sql, param);
    } catch (py::error_already_set &) {
        // The C++ exception already holds the Python error, so these further interpreter calls
        // start with a clear error state.
        try {
            if (began) {
                // Rolling back the transaction also discards the savepoint, so no release is
                // needed on this path.
                conn.attr("rollback")();  // the transaction held only the batch
            } else {
                // ROLLBACK TO undoes the rows but leaves the savepoint on SQLite's stack, so the
                // RELEASE after it is needed to remove it. Changes made before the savepoint stay
                // pending.
                conn.attr("execute")(py::str("ROLLBACK TO quendal_batch"));
                conn.attr("execute")(py::str("RELEASE quendal_batch"));
            }
        } catch (py::error_already_set &) {
            // the batch's own error is the one to report
        }
        // Rethrows the batch's error, since the inner handler has ended by now. `execute` catches
        // it and builds the `Failure`.
        throw;
    }
    // On success the rows merge into the surrounding transaction. When one was begun above or was
    // already open, they still wait for `commit`.
    conn.attr("execute")(py::str("RELEASE quendal_batch"));
}

// Turns errors into a return value, so callers must test the result. The try block also covers
// reading `c` and the counters after the statement, not just the statement.
py::object execute_body(py::handle, py::tuple v) {
    py::handle self = v[0], sql = v[1], param = v[2];
    try {
        // One reference is held for the whole call, so `lastrowid` is read from the cursor that
        // ran the statement even if `c` is reassigned meanwhile.
        py::object cursor = self.attr("c");
        if (param.is_none())
            cursor.attr("execute")(sql);
        else if (Py_IS_TYPE(param.ptr(), &PyList_Type))
            run_batch(self.attr("conn"), cursor, sql, param);
        else
            cursor.attr("execute")(sql, param);
        // This counter runs from the opening of the connection, not from this statement. After one
        // inserted row it is 1, so a later delete that matches nothing still returns True, while a
        // create table on a new connection returns False.
        py::object changes = self.attr("conn").attr("total_changes");
        py::setattr(self, "lastrowid", cursor.attr("lastrowid"));
        return py::bool_(qd::compare(changes, Py_GT, py::int_(0)));
    } catch (...) {
        py::object error = qd::ordinary_exception();
        // `Failure` is a tuple subclass, so its constructor takes one iterable: the inner pair
        // supplies its two items.
        return names.get("Failure")(py::make_tuple(false, error));
    }
}

// The failure result of `execute`: the pair (False, error), which unpacks, indexes and compares as
// that tuple, but tests false, so `if db.execute(...)` does not take a failed write for a success.
py::object failure_bool_body(py::handle, py::tuple) { return py::bool_(false); }

// The frame of a query: the rows and column names of the binding's cursor, as pandas' SQL
// reader would build them, with 64-bit integer columns turned into object columns of plain
// integers.
py::object query_body(py::handle, py::tuple v) {
    py::handle self = v[0];
    py::object conn = self.attr("conn");
    if (conn.is_none()) return py::none();
    py::object pd = names.get("pd");
    // A cursor of its own keeps rows still waiting on `c`, and its `lastrowid`, as they were.
    py::object cursor = conn.attr("cursor")();
    py::object frame;
    try {
        run(cursor, v[1], v[2]);
        py::object description = cursor.attr("description");
        py::list columns;
        // `description` is None for a statement that yields no result columns; the list of names
        // then stays empty, and so does the frame.
        if (!description.is_none())
            for (auto column : description) columns.append(column[py::int_(0)]);
        py::list rows(cursor.attr("fetchall")());
        // Names are passed explicitly so that a result with no rows still has its columns.
        // `coerce_float` lets pandas turn non-string numeric objects such as decimals into floats.
        frame = pd.attr("DataFrame")
                    .attr("from_records")(rows, py::arg("columns") = columns, py::arg("coerce_float") = true);
    } catch (...) {
        // The cursor is closed on the error path too, because an unfinished statement can keep a
        // lock on the database.
        cursor.attr("close")();
        throw;
    }
    cursor.attr("close")();

    py::object object_type = qd::builtin("object");
    // A list taken once before the loop. Replacing a column does not move the others, so position
    // i stays valid throughout; with types int64, object, float64 only column 0 is replaced.
    py::list dtypes(frame.attr("dtypes"));
    for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(dtypes.size()); ++i) {
        if (!qd::equals(dtypes[i], "int64")) continue;
        // Columns are addressed by position because names may repeat: in `loadTable`, a table
        // whose id is an INTEGER PRIMARY KEY returns two columns named id, and a lookup by name
        // would return both.
        py::object column = frame.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), i)];
        // `isetitem` puts a new column in place, so the object type is kept; writing the values
        // into the existing column could leave it int64.
        frame.attr("isetitem")(i, column.attr("astype")(object_type));
    }
    return frame;
}

// Forwards through the instance, so a subclass that overrides `query` changes `pd_query` and
// `loadTable` with it.
py::object pd_query_body(py::handle, py::tuple v) { return v[0].attr("query")(v[1], v[2]); }

// Uses the shared cursor, so rows left there by an earlier statement are lost. Rows come back as
// that cursor builds them, and errors go straight to the caller.
py::object fetch_data_body(py::handle, py::tuple v) {
    py::object cursor = v[0].attr("c");
    run(cursor, v[1], v[2]);
    return cursor.attr("fetchall")();
}

py::object fetch_table_names_body(py::handle, py::tuple v) {
    // Uses the one-argument form, so `param` takes its default None. Without a connection `query`
    // returns None, and the item lookup that follows raises.
    py::object frame = v[0].attr("query")(TABLE_NAMES_SQL);
    PyObject *column = PyObject_GetItem(frame.ptr(), py::str("name").ptr());
    if (!column) throw py::error_already_set();
    // `PyObject_GetItem` returns a new reference, so it is stolen here; borrowing it would leak
    // the column. `tolist` turns the column into a plain Python list.
    return py::reinterpret_steal<py::object>(column).attr("tolist")();
}

// Fills in the module and class name for the registrations below, so a method there states only
// its name, parameters and docstring.
qd::FunctionSpec method(const char *name, std::vector<qd::Param> params, const char *doc = nullptr) {
    return qd::method_spec(MODULE_NAME, "dataKitSql", name, std::move(params), doc);
}

}  // namespace

PYBIND11_MODULE(sqlite, m) {
    // Must precede any call into the functions below, since their lookups go through this binding.
    names.bind(m);
    m.attr("os") = py::module_::import("os");
    m.attr("sqlite3") = py::module_::import("sqlite3");
    m.attr("pd") = py::module_::import("pandas");

    m.attr("write") =
        qd::make_function(qd::function_spec(MODULE_NAME, "write", {qd::arg("msg")}, "", WRITE_DOC), write_body);
    m.attr("dict_factory") = qd::make_function(
        qd::function_spec(MODULE_NAME, "dict_factory", {qd::arg("cursor"), qd::arg("row")}, "", DICT_FACTORY_DOC),
        dict_factory_body);

    // Built on `tuple`, whose truth test is true for any pair, so `__bool__` has to be overridden.
    // The empty `__slots__` keeps instances free of an attribute dict, as plain tuples are.
    py::dict failure;
    failure["__doc__"] = "The result of a failed execute: the pair (False, error), false in a truth test.";
    failure["__slots__"] = py::tuple();
    failure["__bool__"] = qd::make_function(qd::method_spec(MODULE_NAME, "Failure", "__bool__", {}), failure_bool_body);
    m.attr("Failure") =
        qd::make_class("Failure", py::make_tuple(qd::builtin("tuple")), failure, MODULE_NAME, "Failure");

    // Serves as the default of each optional parameter; the method bodies test for None to detect
    // an argument that was left out.
    const py::object none = py::none();
    // Collects the methods before the class is made from them. The parameter order in each list
    // fixes the positions the bodies read: v[0] is the instance, v[1] the first parameter, and so
    // on.
    py::dict ns;
    ns["__doc__"] = CLASS_DOC;
    ns["__init__"] = qd::make_function(method("__init__", {qd::arg("dbfile", none)}, INIT_DOC), init_body);
    ns["open"] = qd::make_function(method("open", {qd::arg("filename")}, OPEN_DOC), open_body);
    ns["commit"] = qd::make_function(method("commit", {}, COMMIT_DOC), commit_body);
    ns["close"] = qd::make_function(method("close", {}, CLOSE_DOC), close_body);
    ns["read_csv"] = qd::make_function(
        method("read_csv", {qd::arg("csvfile"), qd::arg("table_name", none)}, READ_CSV_DOC), read_csv_body);
    ns["loadTable"] = qd::make_function(method("loadTable", {qd::arg("table_name")}, LOAD_TABLE_DOC), load_table_body);
    ns["dropTable"] = qd::make_function(method("dropTable", {qd::arg("tablename")}, DROP_TABLE_DOC), drop_table_body);
    ns["execute"] =
        qd::make_function(method("execute", {qd::arg("sql"), qd::arg("param", none)}, EXECUTE_DOC), execute_body);
    ns["query"] = qd::make_function(method("query", {qd::arg("sql"), qd::arg("param", none)}, QUERY_DOC), query_body);
    ns["pd_query"] =
        qd::make_function(method("pd_query", {qd::arg("sql"), qd::arg("param", none)}, PD_QUERY_DOC), pd_query_body);
    ns["fetchData"] = qd::make_function(method("fetchData", {qd::arg("sql"), qd::arg("param", none)}, FETCH_DATA_DOC),
                                        fetch_data_body);
    ns["fetchTableNames"] = qd::make_function(method("fetchTableNames", {}, TABLE_NAMES_DOC), fetch_table_names_body);
    m.attr("dataKitSql") = qd::make_class("dataKitSql", py::tuple(), ns, MODULE_NAME, "dataKitSql");

    // Only stores the function: `dataKitSql` is looked up when it is called.
    m.attr("sqlite") = qd::make_function(
        qd::function_spec(MODULE_NAME, "sqlite", {qd::arg("dbfile", none)}, "", SQLITE_DOC), sqlite_body);
}
