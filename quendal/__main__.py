"""Command line: ``quendal <command>``, the same as ``python3 -m quendal <command>``."""
import argparse
import os
import sys

NOT_BUILT = "the compiled modules are not built here: run scripts/bootstrap (or make run) first"


def port_number(text):
    try:
        port = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"invalid port: {text!r} (a number from 1 to 65535)")
    if not 1 <= port <= 65535:
        raise argparse.ArgumentTypeError(f"invalid port: {port} (a number from 1 to 65535)")
    return port


def missing_app(path):
    """Why ``path`` is no app script, and what to give instead."""
    message = f"no app script at {path}"
    if os.path.isdir(path):
        return f"{message}: that is a folder; name the script in it, such as " \
               f"{os.path.join(path, 'app.py')}"
    if os.path.isfile(path + ".py"):
        return f"{message}: did you mean {path}.py?"
    return message


def load_server():
    """The server package, or exit with one line naming what this Python lacks."""
    try:
        from quendal import server
        import h11, uvicorn, websockets  # noqa: F401  (imported by the server once it starts)
    except ModuleNotFoundError as exc:
        top = (exc.name or "quendal").split(".")[0]
        if top == "quendal":
            raise
        sys.exit(f"quendal: the module {top!r} is missing from {sys.executable}: run quendal "
                 "with the Python that scripts/bootstrap set up (/usr/bin/python3) or a virtual "
                 "environment made from it with --system-site-packages")
    return server


def main(argv=None):
    called = os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else ""
    prog = "quendal" if called == "quendal" else "python3 -m quendal"
    parser = argparse.ArgumentParser(prog=prog)
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("pyramid", help="print the star pyramid demo")
    run = sub.add_parser("run", help="serve an app script in the browser")
    run.add_argument("app", help="the app's main script")
    run.add_argument("--host", default="127.0.0.1",
                     help="address to listen on (default: loopback only)")
    run.add_argument("--port", type=port_number, default=8000,
                     help="port to listen on (default: 8000)")
    run.add_argument("--allow-origin", action="append", default=[],
                     help="another origin whose pages may connect (repeatable)")
    args = parser.parse_args(argv)
    if args.command == "pyramid":
        import importlib.util
        if importlib.util.find_spec("quendal.pyramid") is None:
            sys.exit(f"quendal: {NOT_BUILT}")
        from quendal import pyramid
        try:
            pyramid.main()
            sys.stdout.flush()
        except BrokenPipeError:  # the reader went away (`| head`): nothing more to say
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    elif args.command == "run":
        if not os.path.isfile(args.app):
            parser.error(missing_app(args.app))
        server = load_server()
        settings = server.Settings()
        settings.allowed_origins += [o.rstrip("/") for o in args.allow_origin]
        server.serve(args.app, host=args.host, port=args.port, settings=settings)
    return 0


if __name__ == "__main__":
    sys.exit(main())
