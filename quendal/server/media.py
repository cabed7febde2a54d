"""GET /media/<key>: files registered by the session core, with byte ranges."""
import mimetypes
import os
import re

from starlette.responses import PlainTextResponse, Response, StreamingResponse

from quendal.qd_core.utils import media_path, media_untrusted

_RANGE = re.compile(r"bytes=[ \t]*(\d*)[ \t]*-[ \t]*(\d*)[ \t]*", re.IGNORECASE)
_CHUNK = 64 * 1024
_HUGE = 10 ** 18  # past the end of any file


def _number(digits):
    # A position of more digits than any file has bytes is simply past the end
    # (and int() refuses very long digit strings).
    return int(digits) if len(digits) <= 18 else _HUGE


def _parse_range(header, size):
    """(start, end) inclusive, None for the whole file, or "bad"."""
    if not header:
        return None
    header = header.strip()
    if not header[:6].lower().startswith("bytes="):
        return None  # a unit other than bytes is ignored
    if "," in header:
        return None  # several ranges: answer with the whole file
    m = _RANGE.fullmatch(header)
    if not m or (m.group(1) == "" and m.group(2) == ""):
        return "bad"
    first, last = m.groups()
    if first == "":
        length = _number(last)
        if length == 0:
            return "bad"
        return max(0, size - length), size - 1
    start = _number(first)
    end = size - 1 if last == "" else min(_number(last), size - 1)
    if start >= size or end < start:
        return "bad"
    return start, end


def _read(path, start, length):
    with open(path, "rb") as fh:
        fh.seek(start)
        while length > 0:
            data = fh.read(min(_CHUNK, length))
            if not data:
                break
            length -= len(data)
            yield data


async def serve_media(request):
    key = request.path_params["key"]
    path = media_path(key)
    if path is None or not os.path.isfile(path):
        return PlainTextResponse("not found", status_code=404)
    size = os.path.getsize(path)
    content_type = mimetypes.guess_type(path)[0] or "application/octet-stream"
    headers = {"accept-ranges": "bytes", "cache-control": "no-cache",
               "x-content-type-options": "nosniff"}
    if media_untrusted(key):
        # An uploaded file never runs as a page of this site.
        headers["content-security-policy"] = "sandbox"
        if content_type.split("/")[0] not in ("image", "audio", "video") or content_type == "image/svg+xml":
            headers["content-disposition"] = "attachment"
    span = _parse_range(request.headers.get("range"), size)
    if span == "bad":
        return Response(status_code=416, headers={"content-range": f"bytes */{size}"})
    if span is None:
        start, end, status = 0, size - 1, 200
    else:
        (start, end), status = span, 206
        headers["content-range"] = f"bytes {start}-{end}/{size}"
    length = max(0, end - start + 1)
    headers["content-length"] = str(length)
    if request.method == "HEAD":
        return Response(status_code=status, headers=headers, media_type=content_type)
    return StreamingResponse(_read(path, start, length), status_code=status,
                             headers=headers, media_type=content_type)
