"""Application helpers: SQLite helper, toast messages, marker text."""
