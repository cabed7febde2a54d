"""Small components built on ``vuetify``: layout helpers, text, media and menus.

Every template here is fixed text; what the application passes travels in the
component's data and is bound or interpolated by the template, never pasted
into the markup, so application and user text is always shown as text.
"""
import importlib
import json
import os
import sys
import uuid
from collections.abc import Iterable, Mapping
from urllib.parse import urlsplit

__all__ = [
    "collapse", "space", "text", "image", "link", "alert", "row", "col", "center", "grid",
    "empty", "avatar", "autocomplete", "menu", "wave_audio", "chip", "listitem", "metric",
    "plotly_chart", "spacer",
]


def _vuetify():
    # Looked up at each call: the wrapper module may be rebuilt or replaced in tests.
    return importlib.import_module("quendal.qd_core.vuetify").vuetify


def _make(template, data, handlers=None, **options):
    return _vuetify()(template, data=data, handlers=handlers, **options)


def _keep(obj, name, value):
    """Store a plain attribute on a component object without touching its data."""
    try:
        object.__setattr__(obj, name, value)
    except (TypeError, AttributeError):
        obj.__dict__[name] = value


def _size(value):
    if isinstance(value, bool) or value is None:
        return None
    if isinstance(value, (int, float)):
        return f"{value}px"
    return str(value)


def _media_url(src):
    """A local file is served through the media route; anything else is a URL."""
    if isinstance(src, (str, os.PathLike)) and src and os.path.isfile(src):
        from quendal.qd_core.utils import convertPath2Url
        return convertPath2Url(os.fspath(src))
    return src


_SAFE_SCHEMES = {"", "http", "https", "mailto", "tel", "ftp"}


def _safe_href(href):
    """Links never carry script: ``javascript:`` and similar addresses become '#'."""
    href = "" if href is None else str(href)
    scheme = urlsplit(href.strip()).scheme.lower()
    return href if scheme in _SAFE_SCHEMES else "#"


def _value_handler(res_box, key, callback, repeats=True):
    """A change handler: keep the browser's value in the data, then call back.

    With `repeats` false a value equal to the one already held is not a
    change: nothing is stored and the callback is not called.
    """
    def myonchange(event):
        res = res_box[0]
        value = getattr(event, "value", None)
        if res is not None:
            if not repeats and key in res._data and res._data[key] == value:
                return
            res._data[key] = value
        if callback:
            callback(event)
    return myonchange




# -- layout ----------------------------------------------------------------

SPACE_TEMPLATE = """
    <div class="qd-space" :class="data.space_class" :style="{height: data.height}"></div>
    """


def space(size=None, **kwargs):
    """Vertical room between components.

    Options:
      size=None    pixels (a number), a CSS length ("2em"), or utility classes
                   such as "mb-4"; None: 8px
    Other keyword options go to ``qd.vuetify`` (``css_class``, ``visible``, ...).

    Returns the component.

    Example:
        qd.text("Above")
        qd.space(24)
        qd.text("Below")
    """
    if isinstance(size, str) and size and not size[0].isdigit():
        data = {"space_class": size, "height": None}
    else:
        data = {"space_class": "", "height": _size(size) if size is not None else "8px"}
    return _make(SPACE_TEMPLATE, data, **kwargs)


SPACER_TEMPLATE = """
    <div class="v-spacer qd-spacer"></div>
    """


def spacer():
    """Takes the free room of a flex row, pushing what follows to its end.

    Takes no options. Returns the component.

    Example:
        with qd.row():
            qd.text("Left"); qd.spacer(); qd.button("Right")
    """
    return _make(SPACER_TEMPLATE, {}, with_context=False)


ROW_TEMPLATE = """
    <el-row :gutter="data.gutter" :justify="data.justify" :align="data.align || undefined"
            :style="data.style" :class="data._css_class" data-content="true"></el-row>
    """


def row(gutter=0, justify="start", align="", style="", **kwargs):
    """An Element Plus row; the components made in its block are its items.

    Options:
      gutter=0           the room between columns, in pixels
      justify="start"    "start", "end", "center", "space-around", "space-between"
                         or "space-evenly"
      align=""           vertical alignment: "top", "middle" or "bottom"
      style=""           CSS for the row
    Other keyword options go to ``qd.vuetify`` (``css_class``, ``visible``, ...).

    Returns the component; use it as ``with row:``.

    Example:
        with qd.row(gutter=12):
            with qd.col(span=8): qd.text("a third")
            with qd.col(span=16): qd.text("two thirds")
    """
    data = {"gutter": gutter, "justify": justify, "align": align, "style": style}
    return _make(ROW_TEMPLATE, data, **kwargs)


COL_TEMPLATE = """
    <el-col :span="data.span" :offset="data.offset" :style="data.style"
            :class="data._css_class" data-content="true"></el-col>
    """


def col(span=12, offset=0, style="", **kwargs):
    """A column of a ``qd.row``, on the 24-span grid.

    Options:
      span=12     the width in 24ths of the row
      offset=0    empty spans before it
      style=""    CSS for the column
    Other keyword options go to ``qd.vuetify`` (``css_class``, ``visible``, ...).

    Returns the component; use it as ``with col:``.

    Example:
        with qd.row():
            with qd.col(span=6, offset=3): qd.text("centred quarter")
    """
    return _make(COL_TEMPLATE, {"span": span, "offset": offset, "style": style}, **kwargs)


CENTER_TEMPLATE = """
    <div class="qd-center" :class="data._css_class"
         :style="[{display: 'flex', justifyContent: 'center', alignItems: 'center', flexDirection: data.direction}, data.style]"
         data-content="true"></div>
    """


def center(direction="column", style="", **kwargs):
    """Centres the components made in its block, across and along.

    Options:
      direction="column"   how its items follow each other: "column" or "row"
      style=""             CSS for the box (give it a height to centre vertically)
    Other keyword options go to ``qd.vuetify`` (``css_class``, ``visible``, ...).

    Returns the component; use it as ``with center:``.

    Example:
        with qd.center(style="height: 200px"):
            qd.text("In the middle")
    """
    return _make(CENTER_TEMPLATE, {"direction": direction, "style": style}, **kwargs)


GRID_TEMPLATE = """
    <div class="qd-grid" :class="data._css_class"
         :style="[{display: 'grid', gridTemplateColumns: 'repeat(' + data.cols + ', minmax(0, 1fr))', gap: data.gap}, data.style]"
         data-content="true"></div>
    """


def grid(cols=2, gap="12px", style="", **kwargs):
    """A grid of equal columns, filled row by row by the components made in its block.

    Options:
      cols=2        the number of columns (a positive int; else ValueError)
      gap="12px"    the room between cells: pixels (a number) or a CSS length
      style=""      CSS for the grid
    Other keyword options go to ``qd.vuetify`` (``css_class``, ``visible``, ...).

    Returns the component; use it as ``with grid:``.

    Example:
        with qd.grid(cols=3):
            for n in range(6): qd.text(f"cell {n}")
    """
    if isinstance(cols, bool) or not isinstance(cols, int) or cols < 1:
        raise ValueError("grid: cols must be a positive integer")
    return _make(GRID_TEMPLATE, {"cols": cols, "gap": _size(gap), "style": style}, **kwargs)


COLLAPSE_TEMPLATE = """
    <el-collapse v-model="data.active" :accordion="data.accordion" :class="data._css_class" :style="data.style">
      <el-collapse-item v-for="(item, i) in data.items" :key="i" :name="i">
        <template #title>
          <div class="qd-collapse-header" :id="data.slot_ids[i].header"></div>
          <span v-if="item" class="qd-collapse-title">{{ item }}</span>
        </template>
        <div class="qd-collapse-content" :id="data.slot_ids[i].content"></div>
      </el-collapse-item>
    </el-collapse>
    """


class _CollapseItem:
    """One panel of an accordion: its `header` and `content` slots."""

    def __init__(self, header, content):
        self.header = header
        self.content = content


def collapse(items=None, accordion=False, active=None, style="", **kwargs):
    """Folding panels, one per item; each item's ``header`` and ``content`` are slots.

    An item is the panel's title text ("" for a title made in the header slot).

    Options:
      items=None         the panels' titles
      accordion=False    only one panel open at a time
      active=None        the open panel(s): a list of indexes ([] by default), or
                         one index (or "") with ``accordion``
      style=""           CSS for the panels
    Other keyword options go to ``qd.vuetify`` (``css_class``, ``visible``, ...).

    Returns the component; ``c.items[i].content`` (and ``.header``) is panel i's slot.

    Example:
        c = qd.collapse(["Details", "History"], active=[0])
        with c.items[0].content:
            qd.text("Shown when open")
    """
    from quendal.qd_core.container import inner_context

    titles = ["" if item is None else str(item) for item in (items or [])]
    serial = uuid.uuid4().hex[:8]
    slot_ids = [{"header": f"clh-{serial}-{i}", "content": f"clc-{serial}-{i}"}
                for i in range(len(titles))]
    if active is None:
        active = "" if accordion else []
    data = {"items": titles, "accordion": bool(accordion), "active": active,
            "slot_ids": slot_ids, "style": style}
    res = _make(COLLAPSE_TEMPLATE, data, **kwargs)
    panels = [
        _CollapseItem(inner_context(res.id, ids["header"], ids["header"]),
                      inner_context(res.id, ids["content"], ids["content"]))
        for ids in slot_ids
    ]
    _keep(res, "items", panels)
    return res


# -- content ---------------------------------------------------------------

TEXT_TEMPLATE = """
    <el-text :class="data._css_class" :style="data.style" :type="data.type || undefined"
             :size="data.size || undefined" :tag="data.tag || 'span'">{{ data.text }}</el-text>
    """


def text(text_str="", type="", size="", tag="span", style="", **kwargs):
    """Plain text, shown as text (markup in it is not interpreted).

    Options:
      text_str=""    the text
      type=""        the colour kind: "primary", "success", "warning", "danger",
                     "info" or "" (the normal colour)
      size=""        "large", "default", "small" or ""
      tag="span"     the HTML element it is written as ("p", "b", "h3", ...)
      style=""       CSS for the text
    Other keyword options go to ``qd.vuetify`` (``css_class``, ``visible``, ...).

    Returns the component; ``t.text = "..."`` changes the text on the page.

    Example:
        status = qd.text("Ready", type="success")
        status.text = "Working..."
    """
    data = {"text": "" if text_str is None else str(text_str), "type": type, "size": size,
            "tag": tag, "style": style}
    return _make(TEXT_TEMPLATE, data, with_context=False, **kwargs)


IMAGE_TEMPLATE = """
    <el-image :src="data.src" :fit="data.fit" :alt="data.alt" :class="data._css_class"
              :style="[{width: data.width, height: data.height}, data.style]"
              :preview-src-list="data.preview ? [data.src] : []"></el-image>
    """


def image(src="", width=None, height=None, fit="contain", alt="", preview=False, style="", **kwargs):
    """An image from a URL or a local file (a local file is served by the app).

    Options:
      src=""            the URL or the path of the image file
      width=None        pixels (a number) or a CSS length; None: its own width
      height=None       the same for the height
      fit="contain"     "fill", "contain", "cover", "none" or "scale-down"
      alt=""            the text shown when the image cannot be loaded
      preview=False     a click opens the image full size
      style=""          CSS for the image
    Other keyword options go to ``qd.vuetify`` (``css_class``, ``visible``, ...).

    Returns the component.

    Example:
        qd.image("static/logo.png", width=120, preview=True)
    """
    data = {"src": _media_url(src), "width": _size(width), "height": _size(height), "fit": fit,
            "alt": alt, "preview": bool(preview), "style": style}
    return _make(IMAGE_TEMPLATE, data, with_context=False, **kwargs)


# The address is checked again in the browser, so that a later write of
# `href` on the component cannot bring in an address that runs script either.
LINK_TEMPLATE = """
    <el-link :href="((h) => /^[a-z][a-z0-9+.-]*:/i.test(h) && !/^(https?|mailto|tel|ftp):/i.test(h) ? '#' : data.href)(String(data.href ?? '').replace(/[\\u0000-\\u0020]/g, ''))"
             :type="data.type" :target="data.target || undefined"
             :underline="data.underline" :class="data._css_class" :style="data.style">{{ data.text }}</el-link>
    """


def link(text_str="", href="", type="primary", target="", underline=True, style="", **kwargs):
    """A hyperlink; addresses that would run script are replaced by '#'.

    Options:
      text_str=""        the link's text
      href=""            the address (http, https, mailto, tel, ftp or relative)
      type="primary"     the colour kind: "primary", "success", "warning",
                         "danger", "info" or "default"
      target=""          "_blank" opens a new tab
      underline=True     underline the link (on hover)
      style=""           CSS for the link
    Other keyword options go to ``qd.vuetify`` (``css_class``, ``visible``, ...).

    Returns the component.

    Example:
        qd.link("Documentation", href="https://example.org/docs", target="_blank")
    """
    data = {"text": "" if text_str is None else str(text_str), "href": _safe_href(href),
            "type": type, "target": target, "underline": underline, "style": style}
    return _make(LINK_TEMPLATE, data, with_context=False, **kwargs)


ALERT_TEMPLATE = """
    <el-alert :title="data.title" :type="data.type" :description="data.description"
              :closable="data.closable" :show-icon="data.show_icon" :effect="data.effect"
              :class="data._css_class" :style="data.style"></el-alert>
    """


def alert(title="", type="info", description="", closable=True, show_icon=False, effect="light",
          style="", **kwargs):
    """A message strip: info, success, warning or error.

    Options:
      title=""            the main line
      type="info"         "success", "warning", "info" or "error"
      description=""      a second, smaller line
      closable=True       show a close button
      show_icon=False     show the kind's icon
      effect="light"      "light" or "dark"
      style=""            CSS for the strip
    Other keyword options go to ``qd.vuetify`` (``css_class``, ``visible``, ...).

    Returns the component.

    Example:
        qd.alert("Saved", type="success", description="All changes are stored.")
    """
    data = {"title": "" if title is None else str(title), "type": type,
            "description": "" if description is None else str(description),
            "closable": closable, "show_icon": show_icon, "effect": effect, "style": style}
    return _make(ALERT_TEMPLATE, data, with_context=False, **kwargs)


EMPTY_TEMPLATE = """
    <el-empty :description="data.description" :image-size="data.image_size || undefined"
              :class="data._css_class" :style="data.style"><div data-content="true"></div></el-empty>
    """


def empty(description="", image_size=None, style="", **kwargs):
    """An empty-state picture with a description; its block adds actions below.

    Options:
      description=""     the text under the picture
      image_size=None    the picture's size in pixels; None: the default
      style=""           CSS for the box
    Other keyword options go to ``qd.vuetify`` (``css_class``, ``visible``, ...).

    Returns the component; components made in ``with empty:`` go below the text.

    Example:
        with qd.empty("No orders yet"):
            qd.button("Create one")
    """
    data = {"description": "" if description is None else str(description),
            "image_size": image_size, "style": style}
    return _make(EMPTY_TEMPLATE, data, **kwargs)


AVATAR_TEMPLATE = """
    <el-avatar :src="data.src || undefined" :size="data.size" :shape="data.shape"
               :class="data._css_class" :style="data.style">{{ data.text }}</el-avatar>
    """


def avatar(src="", size=40, shape="circle", text="", style="", **kwargs):
    """A round (or square) picture, or its text when there is no picture.

    Options:
      src=""             the URL or the path of the picture
      size=40            pixels, or "large", "default", "small"
      shape="circle"     "circle" or "square"
      text=""            shown when there is no picture (such as initials)
      style=""           CSS for the avatar
    Other keyword options go to ``qd.vuetify`` (``css_class``, ``visible``, ...).

    Returns the component.

    Example:
        qd.avatar(text="AB", size=48)
    """
    data = {"src": _media_url(src), "size": size, "shape": shape,
            "text": "" if text is None else str(text), "style": style}
    return _make(AVATAR_TEMPLATE, data, with_context=False, **kwargs)


METRIC_TEMPLATE = """
    <div class="qd-metric" :class="data._css_class" :style="data.style">
      <div class="qd-metric-label" style="font-size: 14px; color: #606266;">{{ data.label }}</div>
      <div class="qd-metric-value" style="font-size: 32px; line-height: 1.3;">{{ data.value }}</div>
      <div v-if="data.delta !== ''" class="qd-metric-delta" :style="{fontSize: '14px', color: data.delta_css}">
        <i :class="['bi', data.delta_up ? 'bi-arrow-up' : 'bi-arrow-down']"></i> {{ data.delta }}
      </div>
    </div>
    """

_GOOD, _BAD, _OFF = "#67c23a", "#f56c6c", "#909399"


def metric(label="", value="", delta="", delta_color="normal", style="", **kwargs):
    """A figure with its label and its change; a change starting with '-' points down.

    Options:
      label=""                the figure's name
      value=""                the figure
      delta=""                its change ("+3%", "-12"); "" shows none
      delta_color="normal"    "normal" (rise green), "inverse" (rise red) or "off" (grey)
      style=""                CSS for the box
    Other keyword options go to ``qd.vuetify`` (``css_class``, ``visible``, ...).

    Returns the component.

    Example:
        qd.metric("Revenue", "$12,400", delta="+8%")
    """
    delta_text = "" if delta is None else str(delta)
    up = not delta_text.lstrip().startswith("-")
    colour = {"normal": _GOOD if up else _BAD, "inverse": _BAD if up else _GOOD}.get(
        delta_color or "normal", _OFF)
    data = {"label": "" if label is None else str(label), "value": "" if value is None else str(value),
            "delta": delta_text, "delta_up": up, "delta_css": colour, "style": style}
    return _make(METRIC_TEMPLATE, data, with_context=False, **kwargs)


PLOTLY_TEMPLATE = """
    <qd-plotly :figure="data.fig" :config="data.config" :class="data._css_class"
               :style="[{width: data.width, height: data.height}, data.style]"></qd-plotly>
    """


def _plotly_figure(fig):
    """A figure as plain JSON values: {"data": [...], "layout": {...}} (and "frames")."""
    if isinstance(fig, str):
        if not fig.strip():
            return {"data": [], "layout": {}}
        try:
            fig = json.loads(fig)
        except ValueError as err:
            raise ValueError(f"plotly_chart: fig is not a JSON figure ({err})") from None
        if not isinstance(fig, dict):
            raise TypeError(
                f"plotly_chart: a JSON figure must hold an object, not {type(fig).__name__}")
    else:
        # A figure object means its library is loaded already; nothing is imported here.
        figures = sys.modules.get("plotly.basedatatypes")
        if figures is not None and isinstance(fig, figures.BaseFigure):
            # the library's own encoder: NumPy arrays, dates and its own types come through
            fig = json.loads(fig.to_json())
    if not isinstance(fig, Mapping):
        raise TypeError(
            "plotly_chart: fig must be a plotly figure, a mapping with data/layout or a JSON "
            f"string of one, not {type(fig).__name__}")
    traces = fig.get("data")
    layout = fig.get("layout")
    if traces is None:
        traces = []
    elif isinstance(traces, Mapping):
        traces = [traces]
    elif isinstance(traces, (str, bytes)) or not isinstance(traces, Iterable):
        raise TypeError(f"plotly_chart: the figure's data must be a list of traces, "
                        f"not {type(traces).__name__}")
    if layout is None:
        layout = {}
    elif not isinstance(layout, Mapping):
        raise TypeError(f"plotly_chart: the figure's layout must be a mapping, "
                        f"not {type(layout).__name__}")
    out = {"data": [dict(t) if isinstance(t, Mapping) else t for t in traces], "layout": dict(layout)}
    if fig.get("frames"):
        out["frames"] = list(fig["frames"])
    return out


_plotly_classes = {}


def _plotly_class(base):
    """The chart's class: writing `fig` converts the new figure, then updates the chart."""
    cls = _plotly_classes.get(base)
    if cls is None:
        def __setattr__(self, name, value):
            if name == "fig":
                value = _plotly_figure(value)
            base.__setattr__(self, name, value)
        cls = type("plotly_chart", (base,), {"__setattr__": __setattr__, "__module__": __name__})
        _plotly_classes[base] = cls
    return cls


def plotly_chart(fig="", width="100%", height="450px", config=None, style="", **kwargs):
    """A Plotly figure: a figure object, a mapping with ``data``/``layout``, or a JSON string.

    ``chart.fig = other`` replaces the figure and redraws the chart in place.

    Options:
      fig=""              the figure; "" shows an empty chart
      width="100%"        pixels (a number) or a CSS length
      height="450px"      the same for the height
      config=None         Plotly's config mapping ({"displayModeBar": False}, ...)
      style=""            CSS for the chart
    Other keyword options go to ``qd.vuetify`` (``css_class``, ``visible``, ...).

    Returns the component. A figure of a wrong type raises TypeError; bad JSON
    raises ValueError.

    Example:
        fig = {"data": [{"type": "bar", "x": ["a", "b"], "y": [3, 5]}], "layout": {}}
        chart = qd.plotly_chart(fig, height=300)
    """
    if config is not None and not isinstance(config, Mapping):
        raise TypeError(f"plotly_chart: config must be a mapping, not {type(config).__name__}")
    data = {"fig": _plotly_figure(fig), "config": dict(config or {}), "width": _size(width),
            "height": _size(height), "style": style}
    cls = _plotly_class(_vuetify())
    return cls(PLOTLY_TEMPLATE, data=data, with_context=False, **kwargs)


# -- input and navigation ----------------------------------------------------

AUTOCOMPLETE_TEMPLATE = """
    <div :class="data._css_class" :style="data.style">
      <div v-if="data.label" style="margin-bottom: 8px; font-weight: normal; font-size: smaller; color: #606266;">
        {{ data.label }}
      </div>
      <el-autocomplete v-model="data.value" :placeholder="data.placeholder" :clearable="data.clearable"
        :style="{width: data.width}"
        :fetch-suggestions="(q, cb) => cb((data.items || []).map(String).filter(i => !q || i.toLowerCase().includes(String(q).toLowerCase())).map(i => ({value: i})))"
        \\@select="(item) => onserver('onchange', item.value)"
        \\@change="(v) => invoke_js('_on_change', v)"></el-autocomplete>
    </div>
    """

# Pressing on a suggestion first takes the focus from the field, which reports
# the half-typed text as a change; the pick that follows reports the choice.
# A change while the suggestions are being pressed is therefore left out.
AUTOCOMPLETE_ON_CHANGE = (
    "document.querySelector('.el-autocomplete__popper:active') ? undefined"
    " : this.onserver('onchange', args[0])")


def autocomplete(items=None, value="", placeholder="", label="", onchange=None, width="240px",
                 clearable=True, style="", **kwargs):
    """A text input that suggests matching items as the user types.

    Options:
      items=None         the suggestions (shown as text)
      value=""           the text in the field
      placeholder=""     the grey hint shown while it is empty
      label=""           a caption above the field
      onchange=None      called with the event when the user picks a suggestion or
                         leaves the field after typing; ``event.value`` is the text
      width="240px"      pixels (a number) or a CSS length
      clearable=True     show a clear button
      style=""           CSS for the box
    Other keyword options go to ``qd.vuetify`` (``css_class``, ``visible``, ...).

    Returns the component; ``.value`` is the current text.

    Example:
        city = qd.autocomplete(["Oslo", "Osaka", "Ottawa"], label="City",
                               onchange=lambda e: qd.message(e.value))
    """
    box = [None]
    data = {"items": [str(i) for i in (items or [])], "value": value, "placeholder": placeholder,
            "label": label, "width": _size(width), "clearable": clearable, "style": style,
            "_on_change": AUTOCOMPLETE_ON_CHANGE}
    # Picking a suggestion reports it, and leaving the field afterwards
    # reports the same text again: that second report is not a change.
    res = _make(AUTOCOMPLETE_TEMPLATE, data,
                handlers={"onchange": _value_handler(box, "value", onchange, repeats=False)},
                with_context=False, **kwargs)
    box[0] = res
    return res


MENU_TEMPLATE = """
    <el-menu :mode="data.mode" :default-active="data.active" :class="data._css_class" :style="data.style"
             \\@select="(index) => onserver('onselect', index)">
      <el-menu-item v-for="item in data.items" :key="item.index" :index="item.index"
                    :disabled="item.disabled">{{ item.label }}</el-menu-item>
    </el-menu>
    """


def _menu_items(items):
    out = []
    for i, item in enumerate(items or []):
        if isinstance(item, dict):
            label = item.get("label", item.get("title", ""))
            index = item.get("index", item.get("key", label))
            out.append({"label": str(label), "index": str(index), "disabled": bool(item.get("disabled"))})
        else:
            out.append({"label": str(item), "index": str(item), "disabled": False})
    return out


def menu(items=None, onclick=None, mode="horizontal", active="", style="", **kwargs):
    """A menu bar; a click stores the item's index as ``active`` and calls ``onclick(event)``.

    Options:
      items=None             the entries: texts, or dicts with "label" (or "title"),
                             "index" (or "key"; default the label) and "disabled"
      onclick=None           called with the event on a click; ``event.value`` is
                             the item's index
      mode="horizontal"      "horizontal" or "vertical"
      active=""              the index of the highlighted item
      style=""               CSS for the menu
    Other keyword options go to ``qd.vuetify`` (``css_class``, ``visible``, ...).

    Returns the component.

    Example:
        qd.menu(["Home", "Reports"], active="Home",
                onclick=lambda e: qd.openpage(e.value.lower()))
    """
    box = [None]
    data = {"items": _menu_items(items), "mode": mode, "active": str(active or ""), "style": style}
    res = _make(MENU_TEMPLATE, data, handlers={"onselect": _value_handler(box, "active", onclick)},
                with_context=False, **kwargs)
    box[0] = res
    return res


CHIP_TEMPLATE = """
    <v-chip :closable="data.closable" :class="data._css_class" :style="data.style"
            \\@click:close="onserver('onclose', data.value)">{{ data.title }}</v-chip>
    """


def chip(title="", value="", onclose=None, **kwargs):
    """A compact label; with ``onclose`` it shows a close button that calls back.

    Options:
      title=""         the text
      value=""         what the close event carries
      onclose=None     called when the close button is pressed (with the event, if
                       it takes an argument)
      style=""         CSS for the chip
    Other keyword options go to ``qd.vuetify`` (``css_class``, ``visible``, ...).

    Returns the component.

    Example:
        qd.chip("python", value="py", onclose=lambda e: qd.message(f"removed {e.value}"))
    """
    data = {"title": "" if title is None else str(title), "value": value,
            "closable": bool(onclose), "style": kwargs.pop("style", "")}
    # the callback is the handler itself: the dispatcher calls it with or
    # without the event, as its parameters ask
    handlers = {"onclose": onclose} if onclose else None
    return _make(CHIP_TEMPLATE, data, handlers=handlers, with_context=False, **kwargs)


LISTITEM_TEMPLATE = """
    <v-list-item :title="data.title" :link="data.clickable" :class="data._css_class" :style="data.style"
                 \\@click="onserver('onclick', data.title)"></v-list-item>
    """


def listitem(title="", onclick=None, **kwargs):
    """One row of a list; with ``onclick`` a click calls back.

    Options:
      title=""         the text
      onclick=None     called when the row is clicked (with the event, if it takes
                       an argument)
      style=""         CSS for the row
    Other keyword options go to ``qd.vuetify`` (``css_class``, ``visible``, ...).

    Returns the component.

    Example:
        qd.listitem("Settings", onclick=lambda: qd.openpage("settings"))
    """
    data = {"title": "" if title is None else str(title), "clickable": bool(onclick),
            "style": kwargs.pop("style", "")}
    handlers = {"onclick": onclick} if onclick else None
    return _make(LISTITEM_TEMPLATE, data, handlers=handlers, with_context=False, **kwargs)


WAVE_AUDIO_TEMPLATE = """
    <div class="qd-wave-audio" :class="data._css_class" :style="data.style">
      <div v-if="data.title" style="font-size: 14px; color: #606266; margin-bottom: 4px;">{{ data.title }}</div>
      <audio controls preload="metadata" :src="data.src" :autoplay="data.autoplay" :loop="data.loop"
             style="width: 100%;"></audio>
    </div>
    """


def wave_audio(src="", title="", autoplay=False, loop=False, style="", **kwargs):
    """An audio player for a sound file (a URL or a local file).

    Options:
      src=""            the URL or the path of the sound file
      title=""          a caption above the player
      autoplay=False    start playing at once (browsers may block it)
      loop=False        start again at the end
      style=""          CSS for the box
    Other keyword options go to ``qd.vuetify`` (``css_class``, ``visible``, ...).

    Returns the component.

    Example:
        qd.wave_audio("sounds/bell.mp3", title="Bell")
    """
    data = {"src": _media_url(src), "title": "" if title is None else str(title),
            "autoplay": bool(autoplay), "loop": bool(loop), "style": style}
    return _make(WAVE_AUDIO_TEMPLATE, data, with_context=False, **kwargs)
