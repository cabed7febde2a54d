"""quendal: drive an interactive browser page from a plain Python script."""
