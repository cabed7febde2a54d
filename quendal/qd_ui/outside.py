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
    """Vertical room: a number of pixels, a CSS length, or utility classes such as "mb-4"."""
    if isinstance(size, str) and size and not size[0].isdigit():
        data = {"space_class": size, "height": None}
    else:
        data = {"space_class": "", "height": _size(size) if size is not None else "8px"}
    return _make(SPACE_TEMPLATE, data, **kwargs)


SPACER_TEMPLATE = """
    <div class="v-spacer qd-spacer"></div>
    """


def spacer():
    """Takes the free room of a flex row, pushing what follows to its end."""
    return _make(SPACER_TEMPLATE, {}, with_context=False)


ROW_TEMPLATE = """
    <el-row :gutter="data.gutter" :justify="data.justify" :align="data.align || undefined"
            :style="data.style" :class="data._css_class" data-content="true"></el-row>
    """


def row(gutter=0, justify="start", align="", style="", **kwargs):
    """An Element Plus row; components made in its block are its items."""
    data = {"gutter": gutter, "justify": justify, "align": align, "style": style}
    return _make(ROW_TEMPLATE, data, **kwargs)


COL_TEMPLATE = """
    <el-col :span="data.span" :offset="data.offset" :style="data.style"
            :class="data._css_class" data-content="true"></el-col>
    """


def col(span=12, offset=0, style="", **kwargs):
    """A column of a row, on the 24-span grid."""
    return _make(COL_TEMPLATE, {"span": span, "offset": offset, "style": style}, **kwargs)


CENTER_TEMPLATE = """
    <div class="qd-center" :class="data._css_class"
         :style="[{display: 'flex', justifyContent: 'center', alignItems: 'center', flexDirection: data.direction}, data.style]"
         data-content="true"></div>
    """


def center(direction="column", style="", **kwargs):
    """Centres the components made in its block."""
    return _make(CENTER_TEMPLATE, {"direction": direction, "style": style}, **kwargs)


GRID_TEMPLATE = """
    <div class="qd-grid" :class="data._css_class"
         :style="[{display: 'grid', gridTemplateColumns: 'repeat(' + data.cols + ', minmax(0, 1fr))', gap: data.gap}, data.style]"
         data-content="true"></div>
    """


def grid(cols=2, gap="12px", style="", **kwargs):
    """A grid of equal columns filled by the components made in its block."""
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
    """Folding panels, one per item; each item's `header` and `content` are slots.

    An item is the panel's title text ("" for a title made in the header slot).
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
    """Plain text, shown as text (markup in it is not interpreted)."""
    data = {"text": "" if text_str is None else str(text_str), "type": type, "size": size,
            "tag": tag, "style": style}
    return _make(TEXT_TEMPLATE, data, with_context=False, **kwargs)


IMAGE_TEMPLATE = """
    <el-image :src="data.src" :fit="data.fit" :alt="data.alt" :class="data._css_class"
              :style="[{width: data.width, height: data.height}, data.style]"
              :preview-src-list="data.preview ? [data.src] : []"></el-image>
    """


def image(src="", width=None, height=None, fit="contain", alt="", preview=False, style="", **kwargs):
    """An image from a URL or a local file."""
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
    """A hyperlink; addresses that would run script are replaced by '#'."""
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
    """A message strip: info, success, warning or error."""
    data = {"title": "" if title is None else str(title), "type": type,
            "description": "" if description is None else str(description),
            "closable": closable, "show_icon": show_icon, "effect": effect, "style": style}
    return _make(ALERT_TEMPLATE, data, with_context=False, **kwargs)


EMPTY_TEMPLATE = """
    <el-empty :description="data.description" :image-size="data.image_size || undefined"
              :class="data._css_class" :style="data.style"><div data-content="true"></div></el-empty>
    """


def empty(description="", image_size=None, style="", **kwargs):
    """An empty-state picture with a description; its block adds actions below."""
    data = {"description": "" if description is None else str(description),
            "image_size": image_size, "style": style}
    return _make(EMPTY_TEMPLATE, data, **kwargs)


AVATAR_TEMPLATE = """
    <el-avatar :src="data.src || undefined" :size="data.size" :shape="data.shape"
               :class="data._css_class" :style="data.style">{{ data.text }}</el-avatar>
    """


def avatar(src="", size=40, shape="circle", text="", style="", **kwargs):
    """A round (or square) picture, or its text when there is no picture."""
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

    `delta_color`: "normal" (rise green), "inverse" (rise red) or "off" (grey).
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
    """A Plotly figure: a figure object, a mapping with `data`/`layout`, or a JSON string.

    `chart.fig = other` replaces the figure and redraws the chart in place.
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
    """A text input that suggests matching items as the user types."""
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
    """A menu bar; a click stores the item's index as `active` and calls `onclick(event)`."""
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
    """A compact label; with `onclose` it shows a close button that calls back."""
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
    """One row of a list; with `onclick` a click calls back."""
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
    """An audio player for a sound file (a URL or a local file)."""
    data = {"src": _media_url(src), "title": "" if title is None else str(title),
            "autoplay": bool(autoplay), "loop": bool(loop), "style": style}
    return _make(WAVE_AUDIO_TEMPLATE, data, with_context=False, **kwargs)
