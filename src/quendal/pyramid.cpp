// Console demo: star, number and letter pyramids printed to standard output.
#include <pybind11/pybind11.h>

#include <string>

namespace py = pybind11;

namespace {

// Prints seven text figures, from a plain pyramid to a diamond, and exposes them to Python as
// functions taking a row count. A figure prints its bilingual heading, walks a Python range built
// from `rows`, and turns the counter into left padding plus a run of characters, one printed line
// per step. Some loops count from 1 and others from 0, which is why the padding is `r - k` in some
// and `r - k - 1` in others. `main` runs the seven in order with 5 rows between two banners.
const char *const MODULE_DOC =
    "\n"
    "Print various forms of pyramids\n"
    "打印多种形式的金字塔\n"
    "Supports: basic pyramid, reverse pyramid, number pyramid, letter pyramid, hollow pyramid, etc.\n"
    "支持：基本金字塔、倒金字塔、数字金字塔、字母金字塔、空心金字塔等\n";

// Printing goes through Python's own `print`, so the text follows a redirected `sys.stdout` and
// keeps its order with other Python output.
void say(const std::string &text) { py::module_::import("builtins").attr("print")(py::str(text)); }

// The counters come from the interpreter's own `range` over the caller's `rows`, so a value that
// is not an integer fails exactly where the interpreter would: after the heading, with its error.
py::object rows_plus(const py::object &rows, long delta) {
    // Python's addition is used instead of C++ arithmetic, so a `rows` of "5" raises the
    // interpreter's TypeError here.
    PyObject *r = PyNumber_Add(rows.ptr(), py::int_(delta).ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// A `rows` of zero or less gives an empty range in these figures, so just the heading appears.
template <typename... A>
py::iterable counter(A &&...bounds) {
    return py::module_::import("builtins").attr("range")(std::forward<A>(bounds)...);
}

long as_long(py::handle value) { return py::cast<long>(value); }

// A count of zero or less gives an empty string; without the test, a negative count cast to
// `size_t` would ask for an enormous string.
std::string spaces(long n) { return n > 0 ? std::string(static_cast<size_t>(n), ' ') : std::string(); }

std::string stars(long n) { return n > 0 ? std::string(static_cast<size_t>(n), '*') : std::string(); }

void heading(const char *english, const char *chinese) {
    say(english);
    say(chinese);
}

void print_basic_pyramid(const py::object &rows) {
    heading("\n1. Basic Pyramid:", "1. 基本金字塔：");
    // `range` leaves out its upper bound, hence `rows + 1`: 3 rows give k = 1, 2, 3.
    for (auto i : counter(1, rows_plus(rows, 1))) {
        long r = as_long(rows), k = as_long(i);
        // The odd widths keep the figure centred: for 3 rows, k = 1 gives two spaces and 1 star, k
        // = 3 no space and 5 stars.
        say(spaces(r - k) + stars(2 * k - 1));
    }
}

void print_reverse_pyramid(const py::object &rows) {
    heading("\n2. Reverse Pyramid:", "2. 倒金字塔：");
    // Counts down from `rows` to 1, as the bound 0 is left out; 3 rows give 5, 3 and 1 stars.
    for (auto i : counter(rows, 0, -1)) {
        long r = as_long(rows), k = as_long(i);
        say(spaces(r - k) + stars(2 * k - 1));
    }
}

void print_number_pyramid(const py::object &rows) {
    heading("\n3. Number Pyramid:", "3. 数字金字塔：");
    for (auto i : counter(1, rows_plus(rows, 1))) {
        long r = as_long(rows), k = as_long(i);
        std::string line = spaces(r - k);
        for (long j = 1; j <= k; ++j) line += std::to_string(j);
        // The way down starts at k - 1 so that the peak appears once: k = 3 gives 12321.
        for (long j = k - 1; j >= 1; --j) line += std::to_string(j);
        say(line);
    }
}

void print_letter_pyramid(const py::object &rows) {
    heading("\n4. Letter Pyramid:", "4. 字母金字塔：");
    for (auto i : counter(rows)) {
        long r = as_long(rows), k = as_long(i);
        std::u32string letters;
        // With k counted from 0, row k climbs k + 1 letters and comes back without repeating the
        // last: k = 2 gives ABCBA.
        for (long j = 0; j <= k; ++j) letters += static_cast<char32_t>(65 + j);
        for (long j = k - 1; j >= 0; --j) letters += static_cast<char32_t>(65 + j);
        // Past 'Z' the letters run on through the following code points, so build them as text.
        py::str body = py::reinterpret_steal<py::str>(
            PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, letters.data(), static_cast<Py_ssize_t>(letters.size())));
        py::module_::import("builtins").attr("print")(py::str(spaces(r - k - 1)) + body);
    }
}

void print_hollow_pyramid(const py::object &rows) {
    heading("\n5. Hollow Pyramid:", "5. 空心金字塔：");
    for (auto i : counter(rows)) {
        long r = as_long(rows), k = as_long(i);
        std::string line = spaces(r - k - 1);
        // Stars go on both edges and fill the whole last row. For 3 rows: one star, then star,
        // space, star, then five stars.
        for (long j = 0; j <= 2 * k; ++j) line += (j == 0 || j == 2 * k || k == r - 1) ? '*' : ' ';
        say(line);
    }
}

void print_diamond(const py::object &rows) {
    heading("\n6. Diamond (Double Pyramid):", "6. 菱形（双金字塔）：");
    for (auto i : counter(rows)) {
        long r = as_long(rows), k = as_long(i);
        say(spaces(r - k - 1) + stars(2 * k + 1));
    }
    // Starts at `rows - 2` so that the widest row is not printed twice, and stops at 0: 3 rows
    // give widths 1, 3, 5, 3, 1. For 1 row this range is empty and a single star remains.
    for (auto i : counter(rows_plus(rows, -2), -1, -1)) {
        long r = as_long(rows), k = as_long(i);
        say(spaces(r - k - 1) + stars(2 * k + 1));
    }
}

void print_even_pyramid(const py::object &rows) {
    heading("\n7. Even Rows Pyramid:", "7. 偶数行金字塔：");
    for (auto i : counter(1, rows_plus(rows, 1))) {
        long r = as_long(rows), k = as_long(i);
        // Even widths have no middle star: 3 rows give 2, 4 and 6 stars.
        say(spaces(r - k) + stars(2 * k));
    }
}

}  // namespace

PYBIND11_MODULE(pyramid, m) {
    py::options options;
    // The docstrings below open with their own signature line and the `--` marker, which Python
    // reads as the text signature. A signature generated by pybind11 in front of it would break
    // that form.
    options.disable_function_signatures();
    m.doc() = MODULE_DOC;

    m.def("print_basic_pyramid", &print_basic_pyramid, py::arg("rows"),
          "print_basic_pyramid(rows)\n--\n\nPrint basic pyramid\n    打印基本金字塔");
    m.def("print_reverse_pyramid", &print_reverse_pyramid, py::arg("rows"),
          "print_reverse_pyramid(rows)\n--\n\nPrint reverse pyramid\n    打印倒金字塔");
    m.def("print_number_pyramid", &print_number_pyramid, py::arg("rows"),
          "print_number_pyramid(rows)\n--\n\nPrint number pyramid\n    打印数字金字塔");
    m.def("print_letter_pyramid", &print_letter_pyramid, py::arg("rows"),
          "print_letter_pyramid(rows)\n--\n\nPrint letter pyramid\n    打印字母金字塔");
    m.def("print_hollow_pyramid", &print_hollow_pyramid, py::arg("rows"),
          "print_hollow_pyramid(rows)\n--\n\nPrint hollow pyramid\n    打印空心金字塔");
    m.def("print_diamond", &print_diamond, py::arg("rows"),
          "print_diamond(rows)\n--\n\nPrint diamond (double pyramid)\n    打印菱形（双金字塔）");
    m.def("print_even_pyramid", &print_even_pyramid, py::arg("rows"),
          "print_even_pyramid(rows)\n--\n\nPrint even rows pyramid\n    打印偶数行金字塔");

    // `main` finds each pyramid function by its module-level name when it runs.
    py::object module = m;
    m.def(
        "main",
        [module]() {
            say("Print various forms of pyramids");
            say("多种形式的金字塔打印");
            say(std::string(50, '='));
            for (const char *name :
                 {"print_basic_pyramid", "print_reverse_pyramid", "print_number_pyramid", "print_letter_pyramid",
                  "print_hollow_pyramid", "print_diamond", "print_even_pyramid"}) {
                // An exception from one figure ends `main` here, so the later figures and the
                // closing banner are not printed.
                module.attr(name)(5);
            }
            say("\n" + std::string(50, '='));
            say("所有金字塔打印完成！");
        },
        "main()\n--\n\nMain function\n    主函数");
}
