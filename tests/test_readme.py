"""The README's test of the first app, run as the README shows it, beside that app."""
import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def test_the_readme_s_app_test_passes(readme_blocks):
    (code,) = readme_blocks("Testing your app", "python")
    where = os.path.join(ROOT, "examples", "hello", "test_app.py")
    names = {"__file__": where, "__name__": "test_app"}
    exec(compile(code, where, "exec"), names)
    tests = [f for name, f in names.items() if name.startswith("test_") and callable(f)]
    assert tests
    for test in tests:
        test()
