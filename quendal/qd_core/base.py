"""``base`` and ``Event``: plain objects the dispatcher and handlers share."""
from collections.abc import Mapping


class base:
    """An object that takes any attribute."""

    def __repr__(self):
        fields = ", ".join(f"{k}={v!r}" for k, v in vars(self).items())
        return f"{type(self).__name__}({fields})"


class Event(base):
    """What a one-parameter handler receives for a browser event.

    Attributes:
      value        what the browser reported: the new value of an input, the
                   clicked item, ... (None when there is none)
      data         the event's extra data from the browser (a dict, or None)
      bytes_io     a BytesIO of the bytes sent with the event (uploads,
                   recordings), or None
      bytes_len    the number of those bytes (0 without)
    Components may add others (``event_data``, the ``eventData`` option's value).
    ``event.get(key, default=None)`` reads ``key`` of a mapping ``value``.

    Example:
        qd.slider(onchange=lambda event: qd.message(f"now {event.value}"))
    """

    def __init__(self):
        self.value = None
        self.data = None
        self.bytes_io = None
        self.bytes_len = 0

    def get(self, key, default=None):
        """Read ``key`` of the event's value when that value is a mapping.

        Returns ``value[key]``, or ``default`` (None) when the key is missing or
        the value is no mapping.

        Example:
            row_id = event.get("id")
        """
        value = self.value
        if isinstance(value, Mapping):
            return value.get(key, default)
        return default
