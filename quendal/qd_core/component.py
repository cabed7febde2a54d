"""``props``: the handle of a component record."""
from . import main as _main


class props:
    """Handle of a record: keeps the record's ``id`` and any attribute set on it.

    Built from a record (a mapping with "id") or from another handle.  The
    record itself stays with the component manager; the handle pushes it with
    ``update_cm``.
    """

    def __init__(self, res):
        if isinstance(res, props):
            cid = res.id
        elif hasattr(res, "get") and not isinstance(res, str):
            cid = res.get("id")
        else:
            cid = getattr(res, "id", None)
        if cid is None:
            raise TypeError("props needs a component record with an 'id'")
        self.id = cid

    def update_cm(self):
        return _main.update_cm(self.id)

    def update(self):
        return _main.update_cm(self.id)

    def record(self):
        """The current client's record of this component, or None."""
        return _main.getcm().components.get(self.id)

    def __getitem__(self, key):
        # A handle may be given its own item access (the markdown handle's
        # slots); otherwise items are those of the record.
        getter = self.__dict__.get("__getitem__")
        if getter is not None:
            return getter(key)
        return _main.getcm().components[self.id][key]

    def __repr__(self):
        return f"<{type(self).__name__} id={self.id!r}>"
