"""Where the package looks for the library: beside itself, then its build
tree, then its install tree, then the system loader; never in the
environment."""
import ctypes.util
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


class Locate(TempDirTest):
    def place(self, package_dir, library_dir):
        """Copies the package to package_dir and the built library to library_dir."""
        shutil.copytree(PACKAGE, self.dir / package_dir / "zorveka",
                        ignore=shutil.ignore_patterns("__pycache__"))
        (self.dir / library_dir).mkdir(parents=True, exist_ok=True)
        shutil.copy2(library.path, self.dir / library_dir / SONAME)
        return self.dir / package_dir

    def found(self, package_root, *load_args):
        script = ("import sys, zorveka; lib = zorveka.load(*sys.argv[1:]);"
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
        shutil.copytree(PACKAGE, self.dir / "plain/zorveka",
                        ignore=shutil.ignore_patterns("__pycache__", "_core*"))
        shutil.copy2(library.path, self.dir / "plain/zorveka" / SONAME)
        script = "import zorveka; print(zorveka.LAYER, zorveka.load().layer)"
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("LD_", "PYTHON", "ZORVEKA_"))}
        env["PYTHONPATH"] = str(self.dir / "plain")
        result = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True,
                                text=True)
        self.assertEqual((result.returncode, result.stdout), (0, "ctypes ctypes\n"), result.stderr)
        env["ZORVEKA_PYTHON_LAYER"] = "compiled"  # asking for the core makes its absence an error
        result = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True,
                                text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("ImportError: ZORVEKA_PYTHON_LAYER=compiled", result.stderr)

    @unittest.skipIf(ctypes.util.find_library("ZORVEKA"), "a ZORVEKA is installed system-wide")
    def test_no_library_anywhere_raises_oserror_naming_the_places_tried(self):
        shutil.copytree(PACKAGE, self.dir / "lonely/zorveka",
                        ignore=shutil.ignore_patterns("__pycache__"))
        env = {key: value for key, value in os.environ.items() if not key.startswith("LD_")}
        env["PYTHONPATH"] = str(self.dir / "lonely")
        result = subprocess.run([sys.executable, "-c", "import zorveka; zorveka.load()"],
                                env=env, capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("OSError: cannot find the ZORVEKA library", result.stderr)
        self.assertIn(str(self.dir / "lonely/zorveka"), result.stderr)


if __name__ == "__main__":
    unittest.main()
