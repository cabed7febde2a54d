"""POST /upload: a multipart file streamed into the upload folder."""
import asyncio
import logging
import mimetypes
import os
import re
import secrets

from multipart.multipart import MultipartParseError, MultipartParser, parse_options_header
from starlette.requests import ClientDisconnect
from starlette.responses import JSONResponse, Response

from quendal.qd_core.utils import media_url, register_media, remember_upload

log = logging.getLogger("quendal.server")

_SAFE_EXT = re.compile(r"\.[A-Za-z0-9]{1,12}")
# A part's header block, as HTTP servers bound a request's: its fields are held
# whole and parsed in one go (a file name of megabytes would stall the loop).
MAX_PART_HEADER_BYTES = 16 * 1024


class UploadError(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


def _stored_name(original):
    ext = os.path.splitext(original.replace("\\", "/").rsplit("/", 1)[-1])[1]
    return secrets.token_hex(16) + (ext.lower() if _SAFE_EXT.fullmatch(ext) else "")


class _FilePart:
    """Collects the parts of one multipart body, writing the "file" field."""

    def __init__(self, folder, limit):
        self.folder = folder
        self.limit = limit
        self.headers = {}
        self._header_bytes = 0
        self._field = b""
        self._value = b""
        self.current = None      # open file of the part being written
        self.path = None
        self.name = ""
        self.content_type = ""
        self.size = 0
        self.done = False

    # parser callbacks
    def on_part_begin(self):
        self.headers = {}
        self._header_bytes = 0

    def _count_header(self, length):
        self._header_bytes += length
        if self._header_bytes > MAX_PART_HEADER_BYTES:
            raise UploadError(400, "part headers too large")

    def on_header_field(self, data, start, end):
        self._count_header(end - start)
        self._field += data[start:end]

    def on_header_value(self, data, start, end):
        self._count_header(end - start)
        self._value += data[start:end]

    def on_header_end(self):
        self.headers[self._field.strip().lower()] = self._value.strip()
        self._field = self._value = b""

    def on_headers_finished(self):
        disposition, params = parse_options_header(
            self.headers.get(b"content-disposition", b""))
        if (disposition != b"form-data" or params.get(b"name") != b"file"
                or b"filename" not in params or self.path is not None):
            return  # other fields, or a second file: not stored
        self.name = params[b"filename"].decode("utf-8", "replace")
        self.content_type = self.headers.get(b"content-type", b"").decode(
            "latin-1") or mimetypes.guess_type(self.name)[0] or "application/octet-stream"
        os.makedirs(self.folder, exist_ok=True)
        self.path = os.path.join(self.folder, _stored_name(self.name))
        self.current = open(self.path, "xb")

    def on_part_data(self, data, start, end):
        if self.current is None:
            return
        self.size += end - start
        if self.size > self.limit:
            raise UploadError(413, "file too large")
        self.current.write(data[start:end])

    def on_part_end(self):
        if self.current is not None:
            self.current.close()
            self.current = None
            self.done = True

    def callbacks(self):
        return {name: getattr(self, name) for name in (
            "on_part_begin", "on_header_field", "on_header_value",
            "on_header_end", "on_headers_finished", "on_part_data",
            "on_part_end")}

    def discard(self):
        if self.current is not None:
            self.current.close()
            self.current = None
        if self.path is not None:
            try:
                os.unlink(self.path)
            except FileNotFoundError:
                pass


def _refusal(status, message):
    # The body may still be on its way: the connection is not kept for another request.
    return JSONResponse({"error": message}, status_code=status, headers={"connection": "close"})


async def handle_upload(request, folder, limit, owner=None, idle_timeout=None):
    """Store the request's "file" field; ``owner`` (the browser's upload
    cookie) may later report it.  A body that sends nothing for
    ``idle_timeout`` seconds is aborted (None or 0: no deadline)."""
    content_type, params = parse_options_header(request.headers.get("content-type", ""))
    boundary = params.get(b"boundary")
    if content_type != b"multipart/form-data" or not boundary:
        return _refusal(400, "expected multipart/form-data")
    # The whole body is bounded too, not only the file: other fields and
    # part headers are not stored, but they are read and held while parsing.
    body_limit = limit + 64 * 1024
    length = request.headers.get("content-length")
    if length is not None:
        try:
            if int(length) > body_limit:
                return _refusal(413, "file too large")
        except ValueError:
            return _refusal(400, "bad content-length")
    part = _FilePart(folder, limit)
    parser = MultipartParser(boundary, part.callbacks())
    received = 0
    idle = idle_timeout if idle_timeout and idle_timeout > 0 else None
    loop = asyncio.get_running_loop()
    try:
        async with asyncio.timeout(idle) as deadline:
            async for chunk in request.stream():
                if idle is not None:
                    deadline.reschedule(loop.time() + idle)
                if chunk:
                    received += len(chunk)
                    if received > body_limit:
                        raise UploadError(413, "request too large")
                    parser.write(chunk)
        parser.finalize()
        if not part.done:
            raise UploadError(400, "no complete file field named 'file'")
    except UploadError as exc:
        part.discard()
        return _refusal(exc.status, str(exc))
    except TimeoutError:
        part.discard()
        log.info("upload of %r stopped: nothing received for %g s; nothing stored",
                 part.name or "?", idle)
        return _refusal(408, f"upload stalled: nothing received for {idle:g} s")
    except (MultipartParseError, ValueError) as exc:
        part.discard()
        log.warning("malformed upload: %s", exc)
        return _refusal(400, "malformed multipart body")
    except ClientDisconnect:
        part.discard()
        log.info("upload of %r stopped: the client disconnected; nothing stored", part.name or "?")
        return Response(status_code=400)
    except BaseException:
        part.discard()
        raise
    key = register_media(part.path, untrusted=True)
    record = {
        "name": part.name,
        "size": part.size,
        "content_type": part.content_type,
        "path": part.path,
        "url": media_url(key, part.path),
    }
    remember_upload(owner, key, record)
    return JSONResponse(record)
