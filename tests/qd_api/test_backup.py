import pytest

backup = pytest.importorskip("quendal.qd_api.backup")
myparse = backup.myparse


@pytest.mark.parametrize("text,start,end,kept", [
    ("abc", "", "", "abc"),
    ("a [inside] b", "[", "]", "inside"),
    ("a [inside] b", "{", "]", ""),
    ("a [inside] b", "{", "", ""),
    ("key=value; more", "", ";", "key=value"),
    ("key=value; more", "=", "", "value; more"),
    ("key=value; more", "=", None, "value; more"),
    ("|a|b|", "|", "|", ""),                    # the end search finds the start marker itself
    ("] x [one] [two]", "[", "]", "one"),      # first start; the end is looked for from there
    ("ab<x>cd", "<x>", "x", ""),              # the end begins inside the start marker
    ("a [open only", "[", "]", "open only"),  # an end that never comes: up to the end
    ("ünï[cödé]ß", "[", "]", "cödé"),
    ("😀<b>😀</b>", "<b>", "</b>", "😀"),
])
def test_one_step(text, start, end, kept):
    p = myparse(text)
    assert p.x(start, end) is p
    assert p.text() == kept and p.extracted_text == kept
    assert p.source == text


def test_new_object_and_chained_steps():
    text = "<html><title>Hi [there]</title></html>"
    p = myparse(text=text)
    assert p.source is text and p.extracted_text is text and p.text() is text
    assert p.x("<title>", "</title>").x(start="[", end="]").text() == "there"
    assert p.source is text
    assert p.x("nothing").text() == ""
    assert p.x("").x("", "x").text() == ""


@pytest.mark.parametrize("args", [(None,), (1,), ("[", 5), (b"[",), ("[", b"]")])
def test_wrongly_typed_marker_leaves_the_text(args):
    p = myparse("a [b] c").x("a")
    with pytest.raises(TypeError):
        p.x(*args)
    assert p.text() == " [b] c"


@pytest.mark.parametrize("call", [
    lambda: myparse(),
    lambda: myparse("t").x(),
    lambda: myparse("t").x("a", "b", "c"),
    lambda: myparse("t").x("a", stop="b"),
])
def test_argument_errors(call):
    with pytest.raises(TypeError):
        call()

