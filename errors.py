"""Top-level ``errors`` module: the page handler's error hook."""
from quendal.qd_modules.errors import my_error_handle

__all__ = ["my_error_handle"]
