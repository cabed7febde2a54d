"""Command line: ``quendal <command>``, the same as ``python3 -m quendal <command>``."""
import argparse
import os
import sys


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
    run.add_argument("--port", type=int, default=8000)
    run.add_argument("--allow-origin", action="append", default=[],
                     help="another origin whose pages may connect (repeatable)")
    args = parser.parse_args(argv)
    if args.command == "pyramid":
        from quendal import pyramid
        pyramid.main()
    elif args.command == "run":
        if not os.path.isfile(args.app):
            parser.error(f"no app script at {args.app}")
        from quendal.server import Settings, serve
        settings = Settings()
        settings.allowed_origins += [o.rstrip("/") for o in args.allow_origin]
        serve(args.app, host=args.host, port=args.port, settings=settings)
    return 0


if __name__ == "__main__":
    sys.exit(main())
