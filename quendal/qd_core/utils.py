"""Event conversion, the media URLs of local files and the records of uploads."""
import collections
import copy
import logging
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


# --------------------------------------------------------------------------
# uploads: what the upload endpoint stored, and for whom
#
# The browser reports a finished upload with its own copy of the endpoint's
# answer; that copy is only a name for the upload.  The callback gets the
# server's record, and only a tab of the browser that made the upload gets
# it (the upload request and the tab's socket carry the same owner cookie).
# The first tab to report an upload keeps it.

_upload_log = logging.getLogger("quendal.server")
_upload_lock = threading.Lock()
_uploads = collections.OrderedDict()   # media key -> [owner, claiming client id or None, record]
_upload_owners = {}                    # client id -> owner
_upload_claims = {}                    # client id -> media keys of the uploads it took
MAX_UPLOAD_RECORDS = 10000             # the oldest records go first beyond this


def remember_upload(owner, key, record):
    """Keep the record of a file stored for ``owner`` under its media key."""
    if not owner:
        return
    with _upload_lock:
        _uploads[key] = [owner, None, dict(record)]
        _uploads.move_to_end(key)
        while len(_uploads) > MAX_UPLOAD_RECORDS:
            old, (_, clientid, _) = _uploads.popitem(last=False)
            _upload_claims.get(clientid, set()).discard(old)


def set_upload_owner(clientid, owner):
    """The owner whose uploads the client ``clientid`` may report."""
    with _upload_lock:
        if owner:
            _upload_owners[clientid] = owner
        else:
            _upload_owners.pop(clientid, None)


def forget_upload_client(clientid):
    """A closed tab: drop its owner and the records it took."""
    with _upload_lock:
        _upload_owners.pop(clientid, None)
        for key in _upload_claims.pop(clientid, ()):
            _uploads.pop(key, None)


def _upload_key(value):
    url = value.get("url") if isinstance(value, dict) else value
    if not isinstance(url, str):
        return None
    try:
        parts = urlparse(url).path.split("/")
    except ValueError:  # "http://[..." and the like
        return None
    if len(parts) < 3 or parts[0] != "" or parts[1] != "media" or not parts[2]:
        return None
    return parts[2]


def stored_upload(value):
    """The server's record of the upload an event's value names (by its
    media URL), when the current client may have it; else None, logged."""
    from .main import ctx_clientid
    clientid = ctx_clientid.get()
    key = _upload_key(value)
    with _upload_lock:
        owner = _upload_owners.get(clientid)
        entry = _uploads.get(key) if key is not None else None
        if (entry is not None and owner is not None and entry[0] == owner
                and entry[1] in (None, clientid)):
            entry[1] = clientid
            _upload_claims.setdefault(clientid, set()).add(key)
            return dict(entry[2])
    shown = repr(value)
    _upload_log.warning("upload event naming no upload of this client: ignored (%s)",
                        shown if len(shown) <= 120 else shown[:117] + "...")
    return None


# The app's callback is itself the handler of these events, so no component
# code stands between the browser's copy of the answer and the callback: the
# dispatch swaps the copy for the server's record.  Record kind -> handler key.
_UPLOAD_REPORTS = {"audio": "audio-upload-success"}


def dispatched_value(record, key, value):
    """What an event's value becomes before the dispatcher hands it on:
    ``(True, value)``, or ``(False, None)`` when the event is to call nothing.

    An event that reports a finished upload straight to an app's callback
    (the audio player's "audio-upload-success") gets the server's own record
    of that upload (see ``stored_upload``), and calls nothing (logged) when
    it names no upload of the current client.  Any other event's value
    passes as it came.
    """
    kind = record.get("type") if isinstance(record, dict) else None
    if not isinstance(kind, str) or _UPLOAD_REPORTS.get(kind) != key:
        return True, value
    stored = stored_upload(value)
    return stored is not None, stored
