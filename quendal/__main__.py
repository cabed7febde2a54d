"""Command line: ``python3 -m quendal <command>``."""
import argparse
import sys


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m quendal")
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("pyramid", help="print the star pyramid demo")
    args = parser.parse_args(argv)
    if args.command == "pyramid":
        from quendal import pyramid
        pyramid.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
