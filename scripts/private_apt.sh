# Sourced by the scripts that fetch Debian packages without installing them
# (scripts/fetch_qemu_i386.sh, scripts/fetch_arm64_root.sh): a private apt
# configuration under a folder of their own (its sources list, package lists
# and cache) that reads the mirror the machine already uses. The machine's
# apt sources, package lists and installed packages stay as they are.

# The URI that serves the bookworm suite in the machine's sources (one-line
# and deb822 forms), or Debian's own.
private_apt_mirror() {
  local mirror
  mirror=$({
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk '$1 == "deb" && / bookworm( |$)/ { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }'
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
      awk 'BEGIN { RS = "" } /(^|\n)Suites:[^\n]* bookworm( |\n|$)/ {
        if (match($0, /URIs: [^ \n]+/)) { print substr($0, RSTART + 6, RLENGTH - 6); exit } }'
  } | head -n 1)
  echo "${mirror:-http://deb.debian.org/debian}"
}

# Sets up the private configuration in DIR for packages of ARCH from the
# main component of SUITE...; fills the array apt_options with the options
# every apt-get call then takes, and reads the package lists.
#
# usage: private_apt DIR ARCH SUITE...
private_apt() {
  local dir=$1 arch=$2 mirror suite
  shift 2
  mirror=$(private_apt_mirror)
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/sources.list.d"
  : >"$dir/sources.list"
  for suite in "$@"; do
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main" >>"$dir/sources.list"
  done
  # An empty package status: apt resolves dependencies as on a machine with
  # nothing installed, and no package of the machine's own counts.
  [ -f "$dir/status" ] || : >"$dir/status"
  apt_options=(-q -o Dir::Etc::SourceList="$dir/sources.list" -o Dir::Etc::SourceParts="$dir/sources.list.d"
    -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" -o Dir::State::status="$dir/status"
    -o APT::Architecture="$arch" -o APT::Architectures::="$arch" -o Acquire::Languages=none
    -o Dir::State::extended_states="$dir/extended_states" -o APT::Sandbox::User="$(id -un)"
    -o Debug::NoLocking=1)
  echo "reading package lists of $* ($arch) from $mirror"
  apt-get "${apt_options[@]}" update >/dev/null
}
