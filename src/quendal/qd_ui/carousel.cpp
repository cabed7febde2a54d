// Carousel: an Element Plus carousel of a given number of items, each holding one slot element;
// the result's `items` manager hands out one slot object per item.
#include <pybind11/pybind11.h>

#include <string>

#include "common/late.hpp"
#include "common/layout.hpp"
#include "common/options.hpp"
#include "common/pyfunc.hpp"
#include "common/types.hpp"
#include "common/values.hpp"

namespace py = pybind11;
namespace layout = qd::layout;

namespace {

constexpr const char *kModule = "quendal.qd_ui.carousel";
// Follows Python's own naming for a class defined inside a function, which fits the way carousel
// makes a new manager class on each call.
constexpr const char *kManagerQualname = "carousel.<locals>.CarouselItemsManager";

// One div is rendered per entry of data.item_ids, with that entry as its element id. The manager
// makes its slots from the same list, and this is what connects items[i] to the i-th carousel
// item.
constexpr const char *kCarouselTemplate = R"tpl(
        <el-carousel min-height="100px" :style="{width: data.width, textAlign: 'center'}" v-bind="data.options">
            <el-carousel-item v-for="(id, index) in data.item_ids" :key="id">
                <div :id="id" class="carousel-item-content"></div>
            </el-carousel-item>
        </el-carousel>
    )tpl";

// These are plain class selectors without an id, so they apply to each carousel on the page.
constexpr const char *kCarouselCss = R"(
        .carousel-item-content {
            height: 100%;
            display: flex;
            align-items: center;
            justify-content: center;
        }
        
        /* Element Plus Carousel默认奇偶项背景色效果 */
        .el-carousel__item:nth-child(2n) {
            background-color: #99a9bf;
        }
        
        .el-carousel__item:nth-child(2n + 1) {
            background-color: #d3dce6;
        }
    )";

constexpr const char *kGetItemDoc =
    "支持通过索引访问特定的item\n\nThe container of the item at `index` (0 is the first); IndexError outside the items.";
constexpr const char *kAddDoc =
    "添加新的item（预留接口）\n\nNot supported: raises NotImplementedError, since the items are fixed when the "
    "carousel is built (pass items=<count> to carousel()).";
constexpr const char *kAddUnsupported =
    "a carousel's items are fixed when it is built: pass items=<count> to carousel() instead of calling add()";

constexpr const char *kCarouselDoc = R"doc(
    A carousel: items shown one at a time, turning on their own or by the arrows. Each item is
    a container: `with c.items[0]:` puts components into the first.

    Options (all keyword, all optional):
      items=3             the number of items
      width="200px"       the carousel's width
      autoplay=True       turn the items on their own
      direction="horizontal"  or "vertical"
      data={}             the dict that becomes the component's data
    Other options (height="150px", interval=3000, arrow="always", indicator_position="outside",
    type="card", loop=True, ...) become attributes of the carousel, "_" read as "-".

    Returns the component; `.items[i]` is the container of item i.

    Example:
        c = qd.carousel(items=2, width="400px", height="150px")
        with c.items[0]:
            qd.write("First")
    )doc";

qd::ModuleNames names;

// The manager's own state: the slot class it makes its slot objects with.
py::object manager_init(py::handle inner_context, py::tuple a) {
    // a holds self and the two constructor arguments in the order of the method_spec;
    // inner_context is not among them, but was bound to the function when carousel built the
    // class.
    py::handle self = a[0], parent_res = a[1], item_ids = a[2];
    self.attr("parent_res") = parent_res;
    self.attr("item_ids") = item_ids;
    py::list items;
    py::object owner = parent_res.attr("id");
    // Makes one slot per id and keeps the order, so the position in items equals the position in
    // item_ids.
    for (py::handle item_id : item_ids) items.append(layout::slot(inner_context, owner, py::int_(0), item_id));
    self.attr("items") = items;
    // Python requires __init__ to return None and raises TypeError for anything else.
    return py::none();
}

py::object manager_getitem(py::handle, py::tuple a) {
    py::handle self = a[0], index = a[1];
    py::object items = self.attr("items");
    // The lower bound is checked explicitly because a Python list would take -1 as its last entry.
    // With three items, 0 to 2 are accepted while -1 and 3 raise IndexError. That error also ends
    // a plain `for slot in c.items` loop, as the class defines no __iter__.
    if (qd::compare(index, Py_LT, py::int_(0)) || qd::compare(index, Py_GE, py::int_(py::len(items)))) {
        PyErr_SetObject(PyExc_IndexError, py::str("Item index {} out of range").format(index).ptr());
        throw py::error_already_set();
    }
    return items[index];
}

// Adding an item would need a new slot element in the browser as well; rather than hand back
// an existing slot, where the new content would land unnoticed, say so.
py::object manager_add(py::handle, py::tuple) {
    // Sets the Python error first; error_already_set then picks up the pending error and carries
    // it out to the caller.
    PyErr_SetString(PyExc_NotImplementedError, kAddUnsupported);
    throw py::error_already_set();
}

// Registers the component first and then builds the manager class and its one instance, because
// the slots need the id of the finished component.
py::object carousel(py::handle, py::tuple args) {
    py::dict kwargs = py::reinterpret_borrow<py::dict>(args[0]);
    py::object data = qd::data_option(kwargs);
    // This and the later assignments write into the data dict after the caller's own keys, so a
    // key of the same name is replaced.
    data["_css"] = py::str(kCarouselCss);
    // width and items are popped, not just read, so they are gone from kwargs before the rest is
    // turned into carousel attributes below.
    py::object width = qd::pop_option(kwargs, "width", py::str("200px"));
    py::object items = qd::pop_option(kwargs, "items", py::int_(3));

    py::dict options = layout::hyphenated(kwargs, {"data"});
    // The defaults go in only where the caller gave no value, so autoplay=False is kept.
    layout::set_default(options, "autoplay", py::bool_(true));
    layout::set_default(options, "direction", py::str("horizontal"));
    data["options"] = options;
    data["width"] = width;
    data["items_count"] = items;

    py::list item_ids;
    // Python's own range does the counting: 0 or a negative number gives no items, and a value
    // that is not an integer raises TypeError. With items=3 the ids end in "-item-0" to "-item-2",
    // each after a short id of its own.
    for (py::handle position : qd::builtin("range")(items))
        item_ids.append(
            py::str(layout::short_id(names.get("uuid")).cast<std::string>() + "-item-" + layout::text(position)));
    data["item_ids"] = item_ids;

    py::object component = layout::register_component(names, kCarouselTemplate, data);

    // The namespace of the manager class. inner_context is fetched here, at the time of the call,
    // and bound to __init__ as the value that manager_init receives as its first parameter.
    py::dict ns;
    ns["__init__"] = qd::make_function(
        qd::method_spec(kModule, kManagerQualname, "__init__", {qd::arg("parent_res"), qd::arg("item_ids")}),
        &manager_init, names.get("inner_context"));
    ns["__getitem__"] = qd::make_function(
        qd::method_spec(kModule, kManagerQualname, "__getitem__", {qd::arg("index")}, kGetItemDoc), &manager_getitem);
    ns["add"] = qd::make_function(qd::method_spec(kModule, kManagerQualname, "add", {}, kAddDoc), &manager_add);
    py::object manager_class = qd::make_class(
        "CarouselItemsManager", py::make_tuple(py::handle(reinterpret_cast<PyObject *>(&PyBaseObject_Type))), ns,
        kModule, kManagerQualname);
    // Calling the class runs manager_init. The manager keeps the component as parent_res, so the
    // two refer to each other.
    component.attr("items") = manager_class(component, item_ids);
    return component;
}

}  // namespace

PYBIND11_MODULE(carousel, m) {
    names.bind(m);
    m.attr("uuid") = py::module_::import("uuid");
    m.attr("vuetify") = qd::from_import("qd_core", "vuetify");
    m.attr("inner_context") = qd::from_import("qd_core", "inner_context");
    m.attr("carousel") = qd::make_function(qd::function_spec(kModule, "carousel", {qd::varkw("kwargs")}, "", kCarouselDoc), &carousel);
    // The returned value is not used here, so this relies on show_signature changing the function
    // object that is already stored in the module.
    qd::show_signature(m.attr("carousel"),
                       "(*, items=3, width='200px', autoplay=True, direction='horizontal', data={}, **kwargs)");
}
