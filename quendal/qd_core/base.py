"""``base`` and ``Event``: plain objects the dispatcher and handlers share."""
from collections.abc import Mapping


class base:
    """An object that takes any attribute."""

    def __repr__(self):
        fields = ", ".join(f"{k}={v!r}" for k, v in vars(self).items())
        return f"{type(self).__name__}({fields})"


class Event(base):
    """What a one-parameter handler receives for a browser event."""

    def __init__(self):
        self.value = None
        self.data = None
        self.bytes_io = None
        self.bytes_len = 0

    def get(self, key, default=None):
        """Read ``key`` of the event's value when that value is a mapping."""
        value = self.value
        if isinstance(value, Mapping):
            return value.get(key, default)
        return default
