"""Helpers of the showcase: show a part only when its components are built."""
import quendal as qd
from quendal.qd_ui import is_placeholder


def have(*names):
    """True when every named component or runtime function is built."""
    for name in names:
        try:
            func = getattr(qd, name)
        except AttributeError:
            return False
        if is_placeholder(func):
            return False
    return True


def heading(text, level=2):
    if have("write"):
        qd.write("#" * level + " " + text)
    elif have("html"):
        qd.html(f"<h{level}>{text}</h{level}>")


def not_built(what):
    if have("write"):
        qd.write(f"*{what}: not built yet.*")
    elif have("html"):
        qd.html(f"<p><em>{what}: not built yet.</em></p>")


def side_by_side():
    """A row whose components (buttons, mostly) sit next to each other with a small gap;
    without the row component they stack as usual."""
    if have("row"):
        return qd.row(style="gap: 8px; align-items: center")
    import contextlib
    return contextlib.nullcontext()
