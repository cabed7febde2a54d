"""Event conversion and the media URLs of local files."""
import copy
import os
import secrets
import threading
import time
from urllib.parse import quote, urlparse

from .base import Event


def handle_event_data(event, event_data=None):
    """A new event object carrying ``event``'s fields plus ``event_data``.

    The original event is not changed; a value that is not an event object
    becomes the new event's ``value``.
    """
    new = Event()
    if isinstance(event, Event) or hasattr(event, "__dict__"):
        for key, value in vars(event).items():
            setattr(new, key, value)
    else:
        new.value = event
    new.event_data = copy.copy(event_data) if isinstance(event_data, dict) else event_data
    return new


# --------------------------------------------------------------------------
# media files: served by key, never by a path taken from a request

_media_lock = threading.Lock()
_media_by_key = {}   # key -> absolute path
_media_by_path = {}  # absolute path -> key
_untrusted = set()   # keys of files that came from outside (uploads)


def register_media(path, untrusted=False):
    """Give a local file a key for the media route; the same file keeps its key.

    ``untrusted`` marks a file whose content came from a browser: it is served
    so that it cannot run as a page of this site.
    """
    real = os.path.realpath(os.fspath(path))
    with _media_lock:
        key = _media_by_path.get(real)
        if key is None:
            key = secrets.token_urlsafe(18)
            _media_by_path[real] = key
            _media_by_key[key] = real
        if untrusted:
            _untrusted.add(key)
    return key


def media_path(key):
    """The file registered under ``key``, or None.

    Keys of the file-key map (``quendal.qd_core.tokenfold``) are served too,
    until the expiry moment recorded with them.
    """
    with _media_lock:
        path = _media_by_key.get(key)
    if path is not None:
        return path
    return _file_key_map_path(key)


def _file_key_map_path(key):
    from .main import optional_module
    tokenfold = optional_module("quendal.qd_core.tokenfold")
    keymap = getattr(tokenfold, "file_key_map", None)
    if keymap is None or not isinstance(key, str):
        return None
    try:
        entry = keymap.get(key)
        path, expires = entry[0], entry[1]
    except Exception:  # no entry (None), or not one of the map's tuples
        return None
    try:
        if time.time() > float(expires):
            return None
        return os.path.realpath(os.fspath(path))
    except (TypeError, ValueError):
        return None


def media_untrusted(key):
    with _media_lock:
        return key in _untrusted


def media_url(key, path):
    name = os.path.basename(path)
    return f"/media/{key}/{quote(name)}" if name else f"/media/{key}"


def convertPath2Url(path):
    """The URL at which the server serves ``path``.

    URLs (http, https, data, blob, ...) and absolute server routes pass
    through unchanged; a local file gets a key under /media/.
    """
    if path is None or path == "":
        return ""
    if isinstance(path, os.PathLike):
        path = os.fspath(path)
    if not isinstance(path, str):
        raise TypeError(f"a path must be a string, not {type(path).__name__}")
    scheme = urlparse(path).scheme
    if len(scheme) > 1:  # one letter is a Windows drive, not a scheme
        return path
    if path.startswith(("/media/", "/static/", "/upload")) and not os.path.exists(path):
        return path
    return media_url(register_media(path), path)
