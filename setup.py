"""`pip install .`: builds the C++ modules (CMake/Ninja, as scripts/bootstrap does) and the front
end, then packages them with the Python files. The metadata is in pyproject.toml."""
import os
import re
import shutil
import subprocess
import sys
import sysconfig

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

ROOT = os.path.dirname(os.path.abspath(__file__))
STATIC_INDEX = os.path.join(ROOT, "quendal", "server", "static", "index.html")
BOOTSTRAP_HINT = "run scripts/bootstrap in the clone first, then install again"


def fail(message):
    sys.exit(f"quendal: {message}")


def modules():
    """The extension modules CMakeLists.txt builds for the package (dotted names)."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as fh:
        names = re.findall(r"^quendal_module\(([\w.]+)\)", fh.read(), re.M)
    return [n for n in names if not n.rsplit(".", 1)[-1].startswith("_")]


def build_frontend():
    if shutil.which("npm") and os.path.isfile(os.path.join(ROOT, "frontend", "package.json")):
        subprocess.run([os.path.join(ROOT, "scripts", "build-frontend")], check=True)
    elif not os.path.isfile(STATIC_INDEX):
        fail(f"the front end is not built (quendal/server/static/ is missing): {BOOTSTRAP_HINT}")


def build_modules():
    if not os.path.isfile(os.path.join(ROOT, "CMakeLists.txt")):
        fail("no CMakeLists.txt here: install from a clone of the repository")
    missing = [tool for tool in ("cmake", "ninja") if shutil.which(tool) is None]
    if missing:
        fail(f"{' and '.join(missing)} not found: {BOOTSTRAP_HINT}")
    # The interpreter itself, not a virtual environment's link to it, which may not outlive
    # the build folder's configuration.
    env = dict(os.environ, PYTHON=os.path.realpath(sys.executable))
    result = subprocess.run([os.path.join(ROOT, "scripts", "build-modules")], env=env)
    if result.returncode:
        fail("the C++ build failed (its output is above)")
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    absent = [n for n in modules()
              if not os.path.isfile(os.path.join(ROOT, *n.split(".")) + suffix)]
    if absent:
        fail(f"no {absent[0]}{suffix} after the build: the build folder was set up for another "
             f"Python than {sys.executable}; remove it (rm -rf build) and install again")


class BuildWithModules(build_py):
    def run(self):
        build_frontend()
        build_modules()
        # The package data is listed again now that the built files exist, and copied into a
        # clean folder: a file left there by an earlier install (an asset of an older front
        # end) must not reach the wheel.
        self.__dict__.pop("data_files", None)
        shutil.rmtree(os.path.join(self.build_lib, "quendal"), ignore_errors=True)
        super().run()


class BinaryDistribution(Distribution):
    def has_ext_modules(self):
        return True  # compiled modules inside: the wheel is for this platform and Python


os.makedirs(os.path.join(ROOT, "build", "pip"), exist_ok=True)
setup(
    cmdclass={"build_py": BuildWithModules},
    distclass=BinaryDistribution,
    # setuptools' own work files stay out of the source folders.
    options={"build": {"build_base": "build/pip"}, "egg_info": {"egg_base": "build/pip"}},
)
