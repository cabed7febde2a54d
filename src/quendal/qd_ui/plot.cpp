// The chart helper `Plot` (used through the instance `plot`): line, bar, scatter and pie charts
// from plain data, each an ECharts option handed to `echarts`.
#include <pybind11/pybind11.h>

#include <algorithm>

#include "common/common.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// Turns plain Python values into ECharts option dicts and hands them to the chart function with a
// width and height. A call on `plot` enters bind_body, which merges positional and keyword
// arguments with the defaults into one full tuple, then runs a body picked from BODIES. The bodies
// read that tuple by fixed index, so the parameter lists built in module setup must keep the order
// the bodies expect. Line and bar share axis_chart, while scatter and pie build their own options.
// The four end in draw, which finds the chart function through `names`, bound at the start of
// module setup.
constexpr const char *MODULE_NAME = "quendal.qd_ui.plot";
// ECharts matches legend entries to series by name, so legend_of and the series must use this same
// text.
constexpr const char *SERIES_NAME = "数据";
// Colours for scatter's hue groups, used in turn; the `% 3` in scatter_body must follow the length
// of this array.
constexpr const char *COLORS[] = {"#4C72B0", "#DD8452", "#55A868"};

qd::ModuleNames names;  // echarts

bool is_list_or_tuple(py::handle v) { return PyList_Check(v.ptr()) || PyTuple_Check(v.ptr()); }

// Every item a list or a tuple of exactly two elements (so also when there are none).
bool all_pairs(py::handle data) {
    // One odd item decides for the whole sequence: [(1, 2), 3] gives false. A two-character string
    // is no pair, and a number is rejected before its length is asked for.
    for (py::handle item : data)
        if (!is_list_or_tuple(item) || py::len(item) != 2) return false;
    return true;
}

// `data` in one of its forms replaces x and y; any other kind of value leaves them.
void axis_data(py::object data, py::object &x, py::object &y) {
    // x and y are references to axis_chart's variables, so assigning them below changes what is
    // plotted.
    if (data.is_none()) return;
    if (PyDict_Check(data.ptr())) {
        x = py::list(data.attr("keys")());
        y = py::list(data.attr("values")());
    } else if (is_list_or_tuple(data)) {
        // [(1, 5), (2, 8)] becomes x = [1, 2] and y = [5, 8]. An empty list passes as pairs and
        // gives empty x and y; y values that are themselves two-element lists are split too.
        if (all_pairs(data)) {
            py::list xs, ys;
            for (py::handle item : data) {
                xs.append(item[py::int_(0)]);
                ys.append(item[py::int_(1)]);
            }
            x = xs;
            y = ys;
        } else {
            y = data;
            x = py::list(py::module_::import("builtins").attr("range")(py::len(data)));
        }
    }
}

py::dict title_of(py::handle title) {
    py::dict t;
    if (qd::truthy(title)) {
        t["text"] = title;
        t["left"] = "center";
    }
    return t;
}

// The chart library draws a legend of every series for an empty legend mapping: a chart asked
// for no legend says so.
py::dict no_legend() { return py::dict("show"_a = false); }

// A shown legend names the single default series; scatter_body replaces that entry when it splits
// the points into groups.
py::dict legend_of(py::handle legend) {
    if (!qd::truthy(legend)) return no_legend();
    py::dict l;
    py::list names_;
    names_.append(SERIES_NAME);
    l["data"] = names_;
    l["bottom"] = "0";
    return l;
}

// An empty mapping leaves the colour to ECharts, which picks one from its palette.
py::dict style_of(py::handle color) {
    py::dict s;
    if (qd::truthy(color)) s["color"] = color;
    return s;
}

py::object draw(py::dict option, py::handle width, py::handle height) {
    return names.get("echarts")("option"_a = option, "width"_a = width, "height"_a = height);
}

// line and bar: self, x, y, data, x_label, y_label, title, color, width, height, then
// line: smooth, grid, legend; bar: grid, legend.
py::object axis_chart(py::tuple a, bool line) {
    py::object x = a[1], y = a[2];
    axis_data(a[3], x, y);
    // Indexes follow axis_params plus one for self: line has `smooth` at 10, which pushes grid and
    // legend to 11 and 12, while bar has them at 10 and 11.
    py::object grid = a[line ? 11 : 10], legend = a[line ? 12 : 11];
    py::dict option;
    option["title"] = title_of(a[6]);
    option["tooltip"] = py::dict("trigger"_a = "axis");
    option["legend"] = legend_of(legend);
    py::dict x_axis;
    // A category axis treats x values as labels at equal steps, so 1, 2 and 10 are drawn evenly
    // spaced.
    x_axis["type"] = "category";
    x_axis["data"] = x;
    x_axis["name"] = a[4];
    option["xAxis"] = x_axis;
    py::dict y_axis;
    y_axis["type"] = "value";
    y_axis["name"] = a[5];
    option["yAxis"] = y_axis;
    option["grid"] = py::dict("show"_a = grid);
    py::dict series;
    series["name"] = SERIES_NAME;
    series["type"] = line ? "line" : "bar";
    series["data"] = y;
    // In bar, index 10 holds grid, so `smooth` may be read only inside this branch. The colour
    // goes to the stroke of a line but to the fill of a bar.
    if (line) {
        series["smooth"] = a[10];
        series["lineStyle"] = style_of(a[7]);
    } else {
        series["itemStyle"] = style_of(a[7]);
    }
    py::list all;
    all.append(series);
    option["series"] = all;
    return draw(option, a[8], a[9]);
}

py::object line_body(py::handle, py::tuple a) { return axis_chart(a, true); }
py::object bar_body(py::handle, py::tuple a) { return axis_chart(a, false); }

py::list point(py::handle px, py::handle py_) {
    py::list p;
    p.append(px);
    p.append(py_);
    return p;
}

// self, x, y, data, x_label, y_label, title, color, width, height, grid, legend, hue, hue_data
py::object scatter_body(py::handle, py::tuple a) {
    py::object x = a[1], y = a[2], data = a[3], hue_data = a[13];
    py::list points;
    if (data.is_none()) {
        if (!x.is_none() && !y.is_none()) {
            // Points pair values by position, whatever labels the sequences carry.
            size_t n = std::min(py::len(x), py::len(y));
            // Extra values of the longer sequence are dropped: x = [1, 2, 3] with y = [4, 5] gives
            // [1, 4] and [2, 5]. py::len needs sized values, so a generator raises TypeError.
            py::object xs = py::list(x), ys = py::list(y);
            for (size_t i = 0; i < n; i++) points.append(point(xs[py::int_(i)], ys[py::int_(i)]));
        }
    } else if (PyDict_Check(data.ptr())) {
        for (auto item : py::reinterpret_borrow<py::dict>(data)) points.append(point(item.first, item.second));
    } else if (is_list_or_tuple(data)) {
        if (all_pairs(data)) {
            for (py::handle item : data) points.append(py::list(py::reinterpret_borrow<py::object>(item)));
        } else {
            // Bare y values take their position as x: [7, 9] gives [0, 7] and [1, 9].
            size_t i = 0;
            for (py::handle item : data) points.append(point(py::int_(i++), item));
        }
    }

    py::dict option;
    option["title"] = title_of(a[6]);
    option["tooltip"] = py::dict("trigger"_a = "item");
    py::dict legend = legend_of(a[11]);
    // `option` refers to this same dict, so the hue branch can still put group names into it
    // later. The `series` list below works likewise: it is stored empty and filled afterwards.
    option["legend"] = legend;
    py::dict x_axis;
    x_axis["type"] = "value";
    x_axis["name"] = a[4];
    x_axis["nameLocation"] = "middle";
    x_axis["nameGap"] = 30;
    // An ECharts value axis includes zero unless `scale` is set; with it, values from 100 to 110
    // spread over the axis instead of crowding at one end.
    x_axis["scale"] = true;
    x_axis["boundaryGap"] = false;
    option["xAxis"] = x_axis;
    py::dict y_axis;
    y_axis["type"] = "value";
    y_axis["name"] = a[5];
    y_axis["nameLocation"] = "middle";
    y_axis["nameGap"] = 40;
    y_axis["nameRotate"] = 90;
    y_axis["axisLabel"] = py::dict("rotate"_a = 0);
    y_axis["scale"] = true;
    y_axis["boundaryGap"] = false;
    option["yAxis"] = y_axis;
    option["grid"] = py::dict("show"_a = a[10]);
    py::list series;
    option["series"] = series;

    // Grouping needs one hue value per point; on a length mismatch hue_data is ignored without an
    // error and the points form one series. Two empty sequences match, which leaves `series`
    // empty.
    if (!hue_data.is_none() && py::len(hue_data) == py::len(points)) {
        py::dict categories;
        size_t i = 0;
        for (py::handle v : hue_data) {
            // Dicts keep insertion order, so groups follow first appearance: hue ["a", "b", "a"]
            // puts points 0 and 2 in "a" and point 1 in "b". The values serve as keys, so they
            // must be hashable, and equal ones such as 1 and 1.0 share a group.
            if (!categories.contains(v)) categories[v] = py::list();
            // The cast borrows the list stored in the dict instead of copying it, so the append
            // reaches the group.
            categories[v].cast<py::list>().append(points[py::int_(i++)]);
        }
        size_t g = 0;
        py::list groups;
        for (auto item : categories) {
            py::dict s;
            s["name"] = py::str(item.first);
            s["type"] = "scatter";
            s["data"] = item.second;
            // A fourth group has index 3 % 3 = 0 and gets the first colour again. The `color`
            // argument is not read in this branch.
            s["itemStyle"] = py::dict("color"_a = COLORS[g++ % 3]);
            series.append(s);
            groups.append(item.first);
        }
        if (qd::truthy(a[11])) legend["data"] = groups;
    } else {
        py::dict s;
        s["name"] = SERIES_NAME;
        s["type"] = "scatter";
        s["data"] = points;
        s["itemStyle"] = style_of(a[7]);
        series.append(s);
    }
    return draw(option, a[8], a[9]);
}

// self, data, labels, values, title, width, height, legend
py::object pie_body(py::handle, py::tuple a) {
    py::object data = a[1], labels = a[2], values = a[3];
    py::list slices;
    if (!data.is_none()) {
        if (PyDict_Check(data.ptr())) {
            for (auto item : py::reinterpret_borrow<py::dict>(data))
                slices.append(py::dict("name"_a = item.first, "value"_a = item.second));
        } else if (is_list_or_tuple(data)) {
            for (py::handle item : data) {
                // Items without both keys are skipped without an error. Accepted dicts go in
                // unchanged, so further ECharts keys such as itemStyle pass through.
                if (PyDict_Check(item.ptr()) && PySequence_Contains(item.ptr(), py::str("name").ptr()) == 1 &&
                    PySequence_Contains(item.ptr(), py::str("value").ptr()) == 1)
                    slices.append(item);
            }
        }
    } else if (qd::truthy(labels) && qd::truthy(values)) {
        // Stops at the shorter side: labels ["a", "b", "c"] with values [1, 2] give two slices.
        // Iterators need no length, unlike the pairing in scatter_body.
        py::iterator l = py::iter(labels), v = py::iter(values);
        for (; l != py::iterator::sentinel() && v != py::iterator::sentinel(); ++l, ++v)
            slices.append(py::dict("name"_a = *l, "value"_a = *v));
    }
    py::dict option;
    option["title"] = title_of(a[4]);
    py::dict tooltip;
    tooltip["trigger"] = "item";
    // ECharts fills in the series name, slice name, value and percentage, in that order: a value
    // of 1 out of a total of 4 shows 25%.
    tooltip["formatter"] = "{a} <br/>{b}: {c} ({d}%)";
    option["tooltip"] = tooltip;
    // Replaced by a fresh mapping when a legend is wanted, so that `show: false` is not carried
    // over. That mapping has no `data`, which lets ECharts list the slice names itself.
    py::dict legend = no_legend();
    if (qd::truthy(a[7])) {
        legend = py::dict();
        legend["orient"] = "vertical";
        legend["left"] = "left";
    }
    option["legend"] = legend;
    py::dict s;
    s["name"] = SERIES_NAME;
    s["type"] = "pie";
    s["radius"] = "55%";
    py::list center;
    center.append("50%");
    center.append("60%");
    s["center"] = center;
    s["data"] = slices;
    py::list series;
    series.append(s);
    option["series"] = series;
    return draw(option, a[5], a[6]);
}

constexpr const char *LINE_DOC = R"doc(
    A line chart, drawn by `echarts` from plain data.

    Options:
      x=None, y=None      the x values (categories) and the y values
      data=None           instead of x and y: a dict {x: y}, a list of (x, y) pairs, or a list
                          of y values (x is then 0, 1, 2, ...)
      x_label=None, y_label=None  the axes' names
      title=None          a title above the chart
      color=None          the series' colour (a CSS colour)
      width="800px", height="400px"
      grid=True           draw the grid's outline
      legend=True         show the legend
      smooth=False        a smooth curve instead of straight segments

    Returns the chart's handle (see `echarts`).

    Example:
        qd.plot.line(data={"Mon": 5, "Tue": 8, "Wed": 3}, title="Visits", smooth=True)
    )doc";

constexpr const char *BAR_DOC = R"doc(
    A bar chart, drawn by `echarts` from plain data.

    Options:
      x=None, y=None      the categories and their values
      data=None           instead of x and y: a dict {x: y}, a list of (x, y) pairs, or a list
                          of values (x is then 0, 1, 2, ...)
      x_label=None, y_label=None  the axes' names
      title=None          a title above the chart
      color=None          the series' colour (a CSS colour)
      width="800px", height="400px"
      grid=True           draw the grid's outline
      legend=True         show the legend

    Returns the chart's handle (see `echarts`).

    Example:
        qd.plot.bar(x=["A", "B", "C"], y=[3, 7, 2], y_label="Votes", color="#55A868")
    )doc";

constexpr const char *SCATTER_DOC = R"doc(
    A scatter chart of points, drawn by `echarts` from plain data.

    Options:
      x=None, y=None      the points' x and y values, paired by position
      data=None           instead: a dict {x: y}, a list of (x, y) pairs, or a list of y values
      x_label=None, y_label=None  the axes' names
      title=None          a title above the chart
      color=None          the series' colour (a CSS colour)
      width="800px", height="400px"
      grid=True           draw the grid's outline
      legend=True         show the legend
      hue=None            accepted, not used
      hue_data=None       one group value per point: each group becomes a series of its own
                          colour (and a legend entry)

    Returns the chart's handle (see `echarts`).

    Example:
        qd.plot.scatter(x=[1, 2, 3, 4], y=[2, 4, 1, 3], hue_data=["a", "a", "b", "b"])
    )doc";

constexpr const char *PIE_DOC = R"doc(
    A pie chart, drawn by `echarts` from plain data.

    Options:
      data=None           the slices: a dict {name: value} or a list of {"name", "value"} dicts
      labels=None, values=None  instead of data: the names and the values, paired by position
      title=None          a title above the chart
      width="800px", height="400px"
      legend=True         show the legend (the slice names, at the left)

    Returns the chart's handle (see `echarts`).

    Example:
        qd.plot.pie({"Rent": 900, "Food": 400, "Travel": 250}, title="Spending")
    )doc";

constexpr const char *PLOT_DOC = R"doc(
    Quick charts from plain data: `qd.plot.line`, `qd.plot.bar`, `qd.plot.scatter` and
    `qd.plot.pie` each build an ECharts option and draw it with `echarts`.

    Example:
        qd.plot.bar(data={"A": 3, "B": 7})
    )doc";

// The order is a contract with the bodies: the parameter at position i here is read as a[i + 1],
// from x at a[1] to height at a[9]. Inserting one in the middle shifts the indexes in axis_chart
// and scatter_body.
std::vector<qd::Param> axis_params(bool line) {
    py::object none = py::none();
    std::vector<qd::Param> p = {qd::arg("x", none),
                                qd::arg("y", none),
                                qd::arg("data", none),
                                qd::arg("x_label", none),
                                qd::arg("y_label", none),
                                qd::arg("title", none),
                                qd::arg("color", none),
                                qd::arg("width", py::str("800px")),
                                qd::arg("height", py::str("400px"))};
    if (line) p.push_back(qd::arg("smooth", py::bool_(false)));
    p.push_back(qd::arg("grid", py::bool_(true)));
    p.push_back(qd::arg("legend", py::bool_(true)));
    return p;
}

// The four methods take their arguments the way the chart helper always has, with its own
// messages for calls of the wrong shape ("line() takes at most 13 positional arguments (14
// given)"); the signature that `inspect` reports is the real one.
const qd::Body BODIES[] = {line_body, bar_body, scatter_body, pie_body};

// error_already_set takes over the pending Python error, so PyErr_Format must run before the
// throw. `%U` needs Python str objects.
[[noreturn]] void argument_error(const char *format, PyObject *name, PyObject *arg = nullptr) {
    if (arg)
        PyErr_Format(PyExc_TypeError, format, name, arg);
    else
        PyErr_Format(PyExc_TypeError, format, name);
    throw py::error_already_set();
}

// state: (body index, method name, parameter names with "self" first, their defaults)
py::object bind_body(py::handle state, py::tuple a) {
    py::tuple st = py::reinterpret_borrow<py::tuple>(state);
    py::str name = st[1];
    py::tuple params = st[2], defaults = st[3];
    py::tuple args = a[0];
    py::dict kwargs = a[1];
    Py_ssize_t n = PyTuple_GET_SIZE(params.ptr()), given = PyTuple_GET_SIZE(args.ptr());
    // self counts as an argument: line has 13 slots, so self and 12 values fit.
    if (given > n) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                     PyUnicode_AsUTF8(name.ptr()), "at most", n, n == 1 ? "" : "s", given);
        throw py::error_already_set();
    }
    // A new tuple has NULL slots and PyTuple_SET_ITEM steals a reference, so a borrowed value
    // gains one first; the X form allows for the NULL default of self. With line([1, 2], [3, 4])
    // called on `plot`, `given` is 3: slots 0 to 2 come from args and 3 to 12 from the defaults.
    py::tuple full(n);
    for (Py_ssize_t i = 0; i < n; i++) {
        PyObject *v = i < given ? PyTuple_GET_ITEM(args.ptr(), i) : PyTuple_GET_ITEM(defaults.ptr(), i);
        Py_XINCREF(v);
        PyTuple_SET_ITEM(full.ptr(), i, v);
    }
    // Keywords replace defaults after the positional fill. A slot below `given` is already taken:
    // line(xs, x=ys) finds i = 1 with given = 2 and raises.
    for (auto item : kwargs) {
        Py_ssize_t i = 0;
        while (i < n && !qd::equals(params[i], item.first)) i++;
        if (i == n) argument_error("%U() got an unexpected keyword argument '%U'", name.ptr(), item.first.ptr());
        if (i < given)
            argument_error("%U() got multiple values for keyword argument '%U'", name.ptr(), item.first.ptr());
        // PyTuple_SET_ITEM does not release what it replaces, so the old value is saved and
        // dropped by hand. It is NULL when self came by keyword.
        PyObject *old = PyTuple_GET_ITEM(full.ptr(), i);
        PyTuple_SET_ITEM(full.ptr(), i, item.second.inc_ref().ptr());
        Py_XDECREF(old);
    }
    // Tested after the keywords because self may arrive as one. Past this point no slot is NULL,
    // which the bodies rely on when they read the tuple.
    if (!PyTuple_GET_ITEM(full.ptr(), 0)) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                     PyUnicode_AsUTF8(name.ptr()), "at least", (Py_ssize_t)1, "", given);
        throw py::error_already_set();
    }
    return BODIES[st[0].cast<int>()](py::none(), full);
}

py::object chart_method(int index, const char *name, std::vector<qd::Param> params, const char *doc) {
    // `shaped` carries the real parameter list but serves only inspect.signature below. The
    // function returned collects *args and **kwargs and leaves the matching to bind_body.
    py::object shaped = qd::make_function(qd::method_spec(MODULE_NAME, "Plot", name, params, doc), BODIES[index]);
    // Names with `self` first; the defaults keep a hole (NULL) for `self`, which has none.
    py::list names_;
    names_.append("self");
    py::tuple defaults_tuple(params.size() + 1);
    for (size_t i = 0; i < params.size(); i++) {
        names_.append(params[i].name);
        // Copying and then releasing gives the tuple a reference of its own, while `params` keeps
        // its own.
        PyTuple_SET_ITEM(defaults_tuple.ptr(), i + 1, py::object(params[i].default_value).release().ptr());
    }
    py::tuple state = py::make_tuple(index, name, py::tuple(names_), defaults_tuple);
    py::object fn = qd::make_function(qd::function_spec(MODULE_NAME, name, {qd::varargs("args"), qd::varkw("kwargs")},
                                                        std::string("Plot.") + name, doc),
                                      bind_body, state);
    // inspect prefers `__signature__` to the function's own parameters, so help shows the named
    // options instead of *args and **kwargs.
    fn.attr("__signature__") = py::module_::import("inspect").attr("signature")(shaped);
    return fn;
}

}  // namespace

PYBIND11_MODULE(plot, m) {
    names.bind(m);
    // `from .echarts import echarts`, relative to this module's package.
    std::string name = py::str(m.attr("__name__"));
    // Cuts "quendal.qd_ui.plot" at the last dot, which leaves "quendal.qd_ui" as the package to
    // import from.
    std::string package = name.substr(0, name.rfind('.'));
    m.attr("echarts") = py::module_::import((package + ".echarts").c_str()).attr("echarts");

    py::dict ns;
    ns["line"] = chart_method(0, "line", axis_params(true), LINE_DOC);
    ns["bar"] = chart_method(1, "bar", axis_params(false), BAR_DOC);
    // Appending to bar's list keeps grid at a[10] and legend at a[11], where scatter_body reads
    // them, and puts hue and hue_data at a[12] and a[13].
    std::vector<qd::Param> sp = axis_params(false);
    sp.push_back(qd::arg("hue", py::none()));
    sp.push_back(qd::arg("hue_data", py::none()));
    ns["scatter"] = chart_method(2, "scatter", sp, SCATTER_DOC);
    ns["pie"] = chart_method(
        3, "pie",
        {qd::arg("data", py::none()), qd::arg("labels", py::none()), qd::arg("values", py::none()),
         qd::arg("title", py::none()), qd::arg("width", py::str("800px")), qd::arg("height", py::str("400px")),
         qd::arg("legend", py::bool_(true))},
        PIE_DOC);
    ns["__doc__"] = PLOT_DOC;
    m.attr("Plot") = qd::make_class("Plot", py::tuple(), ns, MODULE_NAME, "Plot");
    // This shared instance supplies self when a chart method is called on `plot`.
    m.attr("plot") = m.attr("Plot")();
}
