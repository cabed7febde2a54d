#include "common/json.hpp"

#include "common/late.hpp"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace qd {

namespace {

class Writer {
  public:
    explicit Writer(PyObject *hook) : hook_(hook) { out_.reserve(512); }

    void value(PyObject *o) {
        if (o == Py_None) {
            out_ += "null";
        } else if (o == Py_True) {
            out_ += "true";
        } else if (o == Py_False) {
            out_ += "false";
        } else if (PyUnicode_Check(o)) {
            string(o);
        } else if (PyLong_Check(o)) {
            integer(o);
        } else if (PyFloat_Check(o)) {
            number(PyFloat_AS_DOUBLE(o));
        } else if (PyList_Check(o) || PyTuple_Check(o)) {
            sequence(o);
        } else if (PyDict_Check(o)) {
            mapping(o);
        } else {
            other(o);
        }
    }

    py::str text() const {
        PyObject *s = PyUnicode_New((Py_ssize_t)out_.size(), 127);
        if (!s) throw py::error_already_set();
        std::memcpy(PyUnicode_DATA(s), out_.data(), out_.size());
        return py::reinterpret_steal<py::str>(s);
    }

  private:
    PyObject *hook_;
    std::string out_;
    // The containers being written, outermost first: one met again is a circular reference.
    // A frame nests a few levels deep, so a scan of this short list costs less than a hash set.
    std::vector<PyObject *> open_;

    void enter(PyObject *o) {
        for (PyObject *held : open_)
            if (held == o) {
                PyErr_SetString(PyExc_ValueError, "Circular reference detected");
                throw py::error_already_set();
            }
        if (Py_EnterRecursiveCall(" while encoding a JSON object")) throw py::error_already_set();
        open_.push_back(o);
    }

    void leave() {
        Py_LeaveRecursiveCall();
        open_.pop_back();
    }

    // The characters of Latin-1 text that go into a JSON string as they are.
    static const bool *plain_chars() {
        static const bool *table = [] {
            static bool t[256];
            for (int c = 0; c < 256; ++c) t[c] = c >= ' ' && c <= '~' && c != '\\' && c != '"';
            return t;
        }();
        return table;
    }

    // Leaves `o` on every way out, an error's included.
    struct Scope {
        Writer &w;
        Scope(Writer &w_, PyObject *o) : w(w_) { w.enter(o); }
        ~Scope() { w.leave(); }
    };

    void hex4(unsigned v) {
        static const char digits[] = "0123456789abcdef";
        char buf[6] = {'\\', 'u', digits[(v >> 12) & 15], digits[(v >> 8) & 15], digits[(v >> 4) & 15], digits[v & 15]};
        out_.append(buf, 6);
    }

    void string(PyObject *s) {
        if (PyUnicode_READY(s) < 0) throw py::error_already_set();
        Py_ssize_t n = PyUnicode_GET_LENGTH(s);
        int kind = PyUnicode_KIND(s);
        const void *data = PyUnicode_DATA(s);
        const bool *plain = plain_chars();
        out_ += '"';
        if (kind == PyUnicode_1BYTE_KIND) {
            // Runs of printable ASCII go in whole; only what needs escaping goes one by one.
            const unsigned char *p = static_cast<const unsigned char *>(data);
            Py_ssize_t i = 0;
            while (i < n) {
                Py_ssize_t j = i;
                while (j < n && plain[p[j]]) ++j;
                out_.append(reinterpret_cast<const char *>(p) + i, (size_t)(j - i));
                if (j == n) break;
                escape(p[j]);
                i = j + 1;
            }
            out_ += '"';
            return;
        }
        for (Py_ssize_t i = 0; i < n; ++i) {
            Py_UCS4 c = PyUnicode_READ(kind, data, i);
            if (c < 256 && plain[c]) {
                out_ += (char)c;
                continue;
            }
            escape(c);
        }
        out_ += '"';
    }

    // One character that JSON text cannot hold as it is (or that ensure_ascii writes as \uXXXX).
    void escape(Py_UCS4 c) {
        switch (c) {
            case '\\': out_ += "\\\\"; break;
            case '"': out_ += "\\\""; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default:
                if (c >= 0x10000) {
                    Py_UCS4 v = c - 0x10000;
                    hex4(0xd800 | ((v >> 10) & 0x3ff));
                    hex4(0xdc00 | (v & 0x3ff));
                } else {
                    hex4(c);
                }
        }
    }

    void append_text(PyObject *text) {  // steals `text`, an ASCII str (a number's repr)
        if (!text) throw py::error_already_set();
        py::object keep = py::reinterpret_steal<py::object>(text);
        Py_ssize_t size;
        const char *p = PyUnicode_AsUTF8AndSize(text, &size);
        if (!p) throw py::error_already_set();
        out_.append(p, (size_t)size);
    }

    void integer(PyObject *o) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (!overflow) {
            out_ += std::to_string(v);
            return;
        }
        append_text(PyLong_Type.tp_repr(o));  // int's own text, and its limit on digits
    }

    void number(double d) {
        if (std::isnan(d)) {
            out_ += "NaN";
        } else if (std::isinf(d)) {
            out_ += d > 0 ? "Infinity" : "-Infinity";
        } else {
            char *text = PyOS_double_to_string(d, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
            if (!text) throw py::error_already_set();
            out_ += text;
            PyMem_Free(text);
        }
    }

    void sequence(PyObject *o) {
        if (PySequence_Fast_GET_SIZE(o) == 0) {
            out_ += "[]";
            return;
        }
        Scope scope(*this, o);
        out_ += '[';
        // A list may change under a hook's call: its length is read anew for each item.
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(o); ++i) {
            if (i) out_ += ", ";
            PyObject *item = PySequence_Fast_GET_ITEM(o, i);
            Py_INCREF(item);
            py::object keep = py::reinterpret_steal<py::object>(item);
            value(item);
        }
        out_ += ']';
    }

    void key(PyObject *k) {
        if (PyUnicode_Check(k)) {
            string(k);
            return;
        }
        out_ += '"';
        if (PyFloat_Check(k)) {
            number(PyFloat_AS_DOUBLE(k));
        } else if (k == Py_True) {
            out_ += "true";
        } else if (k == Py_False) {
            out_ += "false";
        } else if (k == Py_None) {
            out_ += "null";
        } else if (PyLong_Check(k)) {
            integer(k);
        } else {
            PyErr_Format(PyExc_TypeError, "keys must be str, int, float, bool or None, not %.100s",
                         Py_TYPE(k)->tp_name);
            throw py::error_already_set();
        }
        out_ += '"';
    }

    void pair(PyObject *k, PyObject *v, bool first) {
        if (!first) out_ += ", ";
        key(k);
        out_ += ": ";
        value(v);
    }

    void mapping(PyObject *o) {
        if (PyDict_GET_SIZE(o) == 0) {
            out_ += "{}";
            return;
        }
        Scope scope(*this, o);
        out_ += '{';
        // The items as they stand now, as the interpreter's encoder takes them: a dict subclass's
        // from its items(). A dict whose items() is the dict's own is read directly, its pairs
        // held for the time they are written (a hook may change the dict meanwhile).
        if (PyDict_CheckExact(o) || has_dict_items(Py_TYPE(o))) {
            Pairs pairs(o);
            for (Py_ssize_t i = 0; i < pairs.count; ++i) pair(pairs.at(i)[0], pairs.at(i)[1], i == 0);
        } else {
            py::object items = py::reinterpret_steal<py::object>(PyMapping_Items(o));
            if (!items) throw py::error_already_set();
            write_items(items);
        }
        out_ += '}';
    }

    static bool has_dict_items(PyTypeObject *type) {
        static PyObject *const own = _PyType_Lookup(&PyDict_Type, QD_K("items").ptr());
        return own && _PyType_Lookup(type, QD_K("items").ptr()) == own;
    }

    // A dict's keys and values as they stand, each held by a reference of its own.
    struct Pairs {
        PyObject *small[32];
        std::vector<PyObject *> large;
        PyObject **kv = small;
        Py_ssize_t count = 0;

        explicit Pairs(PyObject *dict) {
            Py_ssize_t n = PyDict_GET_SIZE(dict);
            if (2 * n > 32) {
                large.resize((size_t)(2 * n));
                kv = large.data();
            }
            Py_ssize_t pos = 0;
            PyObject *k, *v;
            while (count < n && PyDict_Next(dict, &pos, &k, &v)) {
                Py_INCREF(k);
                Py_INCREF(v);
                kv[2 * count] = k;
                kv[2 * count + 1] = v;
                ++count;
            }
        }
        ~Pairs() {
            for (Py_ssize_t i = 0; i < 2 * count; ++i) Py_DECREF(kv[i]);
        }
        PyObject **at(Py_ssize_t i) { return kv + 2 * i; }
        Pairs(const Pairs &) = delete;
        Pairs &operator=(const Pairs &) = delete;
    };

    void write_items(py::handle items) {
        Py_ssize_t n = PyList_GET_SIZE(items.ptr());
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject *item = PyList_GET_ITEM(items.ptr(), i);
            if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
                PyErr_SetString(PyExc_ValueError, "items must return 2-tuples");
                throw py::error_already_set();
            }
            pair(PyTuple_GET_ITEM(item, 0), PyTuple_GET_ITEM(item, 1), i == 0);
        }
    }

    void other(PyObject *o) {
        Scope scope(*this, o);
        PyObject *replaced = PyObject_CallOneArg(hook_, o);
        if (!replaced) throw py::error_already_set();
        py::object keep = py::reinterpret_steal<py::object>(replaced);
        value(replaced);
    }
};

}  // namespace

py::str json_text(py::handle value, py::handle hook) {
    Writer w(hook.ptr());
    w.value(value.ptr());
    return w.text();
}

}  // namespace qd
