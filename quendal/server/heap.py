"""How the server keeps the garbage collector's passes short.

A tab's pages (its run of the scripts: records, handlers, the closures
between them) live as long as the tab, and with many tabs open they are most
of the heap.  Left to the collector, every full pass walks all of them again,
and one pass at a thousand tabs stops the event loop for hundreds of
milliseconds: every tab sees that as latency.

So what exists once a tab has its pages is frozen (``gc.freeze``: out of the
collector's passes, still freed by reference counting as usual), and the
passes only look at what clicks and frames leave behind.  Cycles among frozen
objects, such as a closed tab's components and their handlers, are not freed
by a pass; so when the tabs closed since the last full pass (and the pages
built anew in place of an earlier run) reach a quarter of those still open
(at least one), everything is unfrozen, collected in one pass and frozen
again.  That is the collector's own rule for its full passes
(a quarter of the long-lived heap), counted in tabs instead of objects.

The pass runs a moment after the count is reached (``delay`` seconds), on the
event loop, so that tabs closing together (a reload of many tabs at once, a
network drop) are freed by one pass: a pass walks the whole heap once it is
unfrozen, and one per quarter of the tabs closed meant several of them, each
stopping the loop, while the rest of those tabs went.
"""
import asyncio
import gc


class TabHeap:
    def __init__(self, share=0.25, delay=0.5):
        self.share = share
        self.delay = delay
        self.open = 0
        self.closed = 0       # tabs closed since the last full pass
        self.pending = None   # the full pass to come, once one is due

    def built(self):
        """A tab has its pages: freeze what exists now."""
        gc.freeze()

    def opened(self):
        self.open += 1

    def released(self):
        """A tab has gone and its entries are dropped: collect when enough have."""
        self.open = max(0, self.open - 1)
        self._dropped()

    def replaced(self):
        """A tab has built a page anew: its earlier run, frozen with the rest, is
        garbage now and counts as a closed tab does; what is new is frozen."""
        if not self._dropped():
            gc.freeze()

    def _dropped(self):
        """Counts one dropped tab; True when that ran the full pass at once."""
        self.closed += 1
        if self.pending is not None or self.closed < max(1, self.share * self.open):
            return False
        try:
            loop = asyncio.get_running_loop()
        except RuntimeError:  # no loop (a script, a test): now
            self.collect()
            return True
        self.pending = loop.call_later(self.delay, self.collect)
        return False

    def collect(self):
        self.pending = None
        self.closed = 0
        gc.unfreeze()
        gc.collect()
        gc.freeze()
