"""GET /static/...: the built front end.

The build names its assets with a content hash ("index-GeOsAVhd.js"), so a
name never changes meaning: those are cached by the browser for a year
(immutable).  Anything else is revalidated every time (no-cache).  Text
assets go out gzip-compressed to a browser that accepts it, compressed once
per file version, at its first request, and kept in memory.
"""
import asyncio
import gzip
import mimetypes
import os
import re

from starlette.datastructures import Headers
from starlette.responses import FileResponse, PlainTextResponse, Response

IMMUTABLE = "public, max-age=31536000, immutable"
_HASHED = re.compile(r".+[-.][A-Za-z0-9_-]{8,}\.[A-Za-z0-9]+")
_COMPRESSIBLE = {".js", ".mjs", ".css", ".html", ".svg", ".json", ".map", ".txt", ".ttf", ".eot", ".wasm"}
_MIN_SIZE = 1024


def accepts_gzip(header):
    for part in header.split(","):
        name, _, params = part.strip().partition(";")
        if name.strip().lower() in ("gzip", "*"):
            q = params.strip()
            return not (q.startswith("q=") and _is_zero(q[2:]))
    return False


def _is_zero(text):
    try:
        return float(text) == 0
    except ValueError:
        return False


class StaticAssets:
    def __init__(self, folder):
        self.folder = os.path.realpath(folder)
        self._gzipped = {}   # path -> (mtime_ns, size, compressed bytes)

    def _resolve(self, rel):
        if "\0" in rel:  # no file has such a name (and os.path refuses it)
            return None
        path = os.path.realpath(os.path.join(self.folder, rel.lstrip("/")))
        if not path.startswith(self.folder + os.sep) or not os.path.isfile(path):
            return None
        return path

    async def _compressed(self, path, stat):
        key = (stat.st_mtime_ns, stat.st_size)
        cached = self._gzipped.get(path)
        if cached is not None and cached[0] == key:
            return cached[1]

        def compress():
            with open(path, "rb") as fh:
                return gzip.compress(fh.read(), compresslevel=9, mtime=0)
        data = await asyncio.to_thread(compress)
        self._gzipped[path] = (key, data)
        return data

    async def __call__(self, scope, receive, send):
        if not os.path.isdir(self.folder):
            response = PlainTextResponse("the front end is not built", status_code=404)
        elif scope["method"] not in ("GET", "HEAD"):
            response = PlainTextResponse("method not allowed", status_code=405)
        else:
            response = await self._response(scope)
        await response(scope, receive, send)

    async def _response(self, scope):
        path = self._resolve(scope["path"])
        if path is None:
            return PlainTextResponse("not found", status_code=404)
        name = os.path.basename(path)
        cache = IMMUTABLE if _HASHED.fullmatch(name) and name != "index.html" else "no-cache"
        headers = {"cache-control": cache, "vary": "accept-encoding"}
        stat = os.stat(path)
        ext = os.path.splitext(name)[1].lower()
        request = Headers(scope=scope)
        if (ext in _COMPRESSIBLE and stat.st_size >= _MIN_SIZE
                and accepts_gzip(request.get("accept-encoding", ""))
                and "range" not in request):
            data = await self._compressed(path, stat)
            headers["content-encoding"] = "gzip"
            media_type = mimetypes.guess_type(name)[0] or "application/octet-stream"
            if scope["method"] == "HEAD":
                headers["content-length"] = str(len(data))
                return Response(status_code=200, headers=headers, media_type=media_type)
            return Response(data, headers=headers, media_type=media_type)
        return FileResponse(path, headers=headers, stat_result=stat)
