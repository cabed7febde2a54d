"""Error hook awaited after a page hook failed."""
import logging
import traceback

log = logging.getLogger("quendal")


async def my_error_handle(exc):
    """Log a page hook's failure with its traceback; the user was notified."""
    log.error("page hook failed: %s\n%s", exc,
              "".join(traceback.format_exception(exc)) if isinstance(exc, BaseException) else "")
    return None
