#!/usr/bin/env bash
# Makes sure the Debian packages a job needs are installed: installs the
# missing ones when run as root, otherwise names them and fails.
#
# usage: scripts/deps.sh demo|test|bench
set -euo pipefail

demo_packages=(cmake make gcc g++ python3 python3-dev)
test_packages=("${demo_packages[@]}" googletest libgtest-dev binutils pkg-config valgrind libbenchmark-dev
  libasan8 libubsan1 libtsan2 clang-14 libclang-rt-14-dev)
# The biased lock's model check (tests/lock_model.sh).
test_packages+=(spin)
# Windows DLLs (mingw-w64, run under wine64) and 32-bit Linux (-m32, run under qemu-i386).
# wine gives wine64 its wineserver and wineboot commands, which the test session starts.
test_packages+=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 wine qemu-user g++-multilib)
# 32-bit wine, whose i386 loader runs the i686 DLL's tests (scripts/run_i386.sh),
# from the i386 architecture.
test_packages+=(wine32:i386)
# The hosts of examples/hosts: C# on Mono, Java with JNA, LuaJIT, Node (whose
# koffi comes from the npm registry). A Node.js that brings its own npm
# (NodeSource's) conflicts with Debian's npm package: ask for both only when
# the commands are missing.
test_packages+=(mono-mcs mono-runtime default-jdk-headless libjna-java luajit)
# The Free Pascal host (examples/hosts/pascal): the compiler and its run-time units.
test_packages+=(fp-compiler)
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  test_packages+=(nodejs npm)
fi
# The hosts of examples/hosts in Fortran (gfortran), Go (cgo), Rust (rustc alone, no
# crates), Ruby (Fiddle), PHP (its FFI extension) and Perl (FFI::Platypus).
test_packages+=(gfortran golang-go rustc ruby php-cli libffi-platypus-perl)
# The Octave host (examples/hosts/octave, through Octave's Java interface and JNA) and the
# recipe of docs/without-zorveka.md that reads the files with Octave's fread. Octave is the
# largest package here: about 200 packages and 600 MB with R and NumPy below, two minutes.
test_packages+=(octave)
# The recipes of docs/without-zorveka.md for R (readBin, writeBin) and NumPy (fromfile, tofile).
test_packages+=(r-base-core python3-numpy)
# scripts/package.sh and its tests: Debian packages (CPack, dpkg-shlibdeps, lintian), zips,
# import libraries for Microsoft's linker (llvm-dlltool) and consumers linked with lld-link.
test_packages+=(dpkg-dev file lintian zip unzip llvm lld)
# The Python wheel and source package, built offline and installed into virtual environments.
test_packages+=(python3-setuptools python3-wheel python3-pip python3-venv)
# A debug CPython, whose reference counts the binding's tests check (test_refcounts).
test_packages+=(python3-dbg)

case "${1:-}" in
  demo) wanted=("${demo_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  # scripts/bench.sh draws its picture with matplotlib.
  bench) wanted=("${test_packages[@]}" python3-matplotlib) ;;
  *) echo "usage: $0 demo|test|bench" >&2; exit 2 ;;
esac

# The i386 architecture, added once, before the package lists are read.
add_i386() {
  dpkg --print-foreign-architectures | grep -qx i386 && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "the i386 architecture is missing (run as root: dpkg --add-architecture i386)" >&2
    exit 1
  fi
  dpkg --add-architecture i386
  # The lists must be read again to know the i386 packages.
  apt-get update -q
}

missing=()
[ "$1" = demo ] || add_i386
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # One package-list update serves both quick-start commands run back to back.
  if [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*_Packages*' -mmin -60 2>/dev/null | head -n 1)" ]; then
    apt-get update -q
  fi
  apt-get install -y -q "${missing[@]}"
fi
# The static qemu-i386 that runs 32-bit wine is fetched, not installed.
[ "$1" = demo ] || "$(dirname "$0")/fetch_qemu_i386.sh"
