"""Where the package looks for the library: beside itself, then its build
tree, then its install tree, then the system loader; never in the
environment.

The package under test may itself carry a library (an unpacked wheel does),
and a ZORVEKA may be installed system-wide, or be installed by another test
meanwhile: the copies leave every library file behind, and each child
interpreter hides the system loader's ZORVEKA, so what is found depends on
the layout each test makes and nothing else."""
import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

import zorveka
from support import TempDirTest, library

PACKAGE = Path(zorveka.__file__).parent
SONAME = Path(library.path).name
# Library files a package folder may hold (a wheel's), left out of every copy.
LIBRARIES = ("libZORVEKA.so*", "ZORVEKA.dll", "libZORVEKA.dll", "libZORVEKA*.dylib")

# Run first in each child: the system loader finds no ZORVEKA, by name or by
# ctypes.util.find_library, so that one installed system-wide changes nothing.
HIDE_SYSTEM_LIBRARY = """
import ctypes, ctypes.util
ctypes.util.find_library = lambda name: None
class _PathsOnly(ctypes.CDLL):
    def __init__(self, name, *args, **kwargs):
        if "ZORVEKA" in str(name) and "/" not in str(name):
            raise OSError(f"{name}: the system loader is hidden from this test")
        super().__init__(name, *args, **kwargs)
ctypes.CDLL = _PathsOnly
"""


def copy_package(destination, *also_ignored):
    """The package under test, without a library of its own, at destination."""
    shutil.copytree(PACKAGE, destination,
                    ignore=shutil.ignore_patterns("__pycache__", *LIBRARIES, *also_ignored))


class Locate(TempDirTest):
    def place(self, package_dir, library_dir):
        """Copies the package to package_dir and the built library to library_dir."""
        copy_package(self.dir / package_dir / "zorveka")
        (self.dir / library_dir).mkdir(parents=True, exist_ok=True)
        shutil.copy2(library.path, self.dir / library_dir / SONAME)
        return self.dir / package_dir

    def found(self, package_root, *load_args):
        script = HIDE_SYSTEM_LIBRARY + (
            "import sys, zorveka; lib = zorveka.load(*sys.argv[1:]);"
            " h = lib.OpenWrite(sys.argv[0] + '.bin'); lib.WriteByte(h, 1);"
            " assert lib.Close(h) == 0; print(lib.path)")
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("LD_", "PYTHON"))}
        env["PYTHONPATH"] = str(package_root)
        result = subprocess.run([sys.executable, "-c", script, *map(str, load_args)],
                                cwd=self.dir, env=env, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        return Path(result.stdout.strip())

    def test_library_beside_the_package(self):
        root = self.place("app", "app/zorveka")
        self.assertEqual(self.found(root), self.dir / "app/zorveka" / SONAME)

    def test_build_tree_layout(self):
        root = self.place("build/python", "build")
        self.assertEqual(self.found(root), self.dir / "build" / SONAME)

    def test_install_tree_layout(self):
        root = self.place("prefix/lib/python3/site-packages", "prefix/lib")
        self.assertEqual(self.found(root), self.dir / "prefix/lib" / SONAME)

    def test_explicit_path_wins(self):
        root = self.place("build/python", "build")
        (self.dir / "elsewhere").mkdir()
        chosen = shutil.copy2(library.path, self.dir / "elsewhere" / SONAME)
        self.assertEqual(self.found(root, chosen), Path(chosen))

    def test_without_the_compiled_core_the_ctypes_layer_takes_over(self):
        # A source checkout without a compiler: the package without _core.
        copy_package(self.dir / "plain/zorveka", "_core*")
        shutil.copy2(library.path, self.dir / "plain/zorveka" / SONAME)
        script = HIDE_SYSTEM_LIBRARY + "import zorveka; print(zorveka.LAYER, zorveka.load().layer)"
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("LD_", "PYTHON", "ZORVEKA_"))}
        env["PYTHONPATH"] = str(self.dir / "plain")
        result = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True,
                                text=True)
        self.assertEqual((result.returncode, result.stdout), (0, "ctypes ctypes\n"), result.stderr)
        # The fallback says so, once, with its reason.
        self.assertEqual(result.stderr.count("RuntimeWarning: zorveka falls back to its ctypes "
                                             "layer"), 1, result.stderr)
        self.assertIn("not built for this Python", result.stderr)
        env["ZORVEKA_PYTHON_LAYER"] = "compiled"  # asking for the core makes its absence an error
        result = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True,
                                text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("ImportError: ZORVEKA_PYTHON_LAYER=compiled", result.stderr)

    def test_no_library_anywhere_raises_oserror_naming_the_places_tried(self):
        copy_package(self.dir / "lonely/zorveka")
        env = {key: value for key, value in os.environ.items() if not key.startswith("LD_")}
        env["PYTHONPATH"] = str(self.dir / "lonely")
        result = subprocess.run([sys.executable, "-c",
                                 HIDE_SYSTEM_LIBRARY + "import zorveka; zorveka.load()"],
                                env=env, capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("OSError: cannot find the ZORVEKA library", result.stderr)
        self.assertIn(str(self.dir / "lonely/zorveka"), result.stderr)


if __name__ == "__main__":
    unittest.main()
