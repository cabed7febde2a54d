"""Shared pieces of the layout component tests: what a client holds."""


def records(session):
    """The client's component records, in the order registered."""
    return list(session.components.values())


def only_record(session):
    (rec,) = records(session)
    return rec


def template(rec):
    return rec["content"]["template"]


def data(rec):
    return rec["content"]["options"]["data"]


def visible_data(rec):
    """The data without the stylesheet, for compact comparisons."""
    return {k: v for k, v in data(rec).items() if k != "_css"}


def slot_entry(slot):
    return {"id": slot.id, "owner": slot.owner, "index": slot.index, "sec_id": slot.sec_id}


def mount_parent(session, make_child, slot):
    """Opens `slot`, creates a child inside it and returns the child's record's parent entry."""
    before = set(session.components)
    with slot:
        make_child()
    (new,) = [session.components[k] for k in session.components if k not in before]
    return new["parent"]


def attributes(tpl, tag):
    """The attributes of every `tag` element of a template, as an HTML parser reads them."""
    from html.parser import HTMLParser

    found = []

    class Reader(HTMLParser):
        def handle_starttag(self, name, attrs):
            if name == tag:
                found.append(dict(attrs))

    Reader().feed(tpl)
    return found
