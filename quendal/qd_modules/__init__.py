"""Event dispatch, page lifecycle and page-menu modules."""
