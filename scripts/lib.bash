# Sourced, not run, by the scripts that build, test and show the connector,
# from the top of the source tree: what they share.

# How many jobs the builds and the tests run at once: one a core. Under
# qemu-user every run of the connector keeps a core busy, and one that loads
# the whole system trust store takes seconds of it: with more tests at once
# than cores, such a run may outlast the connector's 10 s TLS handshake limit.
# shellcheck disable=SC2034  # read by the scripts that source this file
jobs=$(nproc)

# Where what outlives a run is kept: Debian roots, apt's downloads, the
# static builds' sources and libraries, the booted tests' kernels. Outside
# the checkout, so that a clone stays small and a fresh one starts clean;
# each entry is keyed by what made it, and nothing needs one to be there.
# shellcheck disable=SC2034  # read by the scripts that source this file
connect_cache=${CONNECT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/connect}
# shellcheck disable=SC2034
roots=${ROOTS:-$connect_cache/roots}

# cache_key FILE-OR-TEXT...: a short digest of the files named (their
# contents) and of the other arguments (as they are), the key of a cache
# entry made from them.
cache_key() {
  local item
  for item; do
    if [ -f "$item" ]; then sha256sum <"$item"; else printf '%s\n' "$item"; fi
  done | sha256sum | cut -c 1-16
}

# gateway_url BUILD-DIR: the gateway endpoint the build in BUILD-DIR was
# configured with (its GATEWAY_URL), the one its binary posts to.
gateway_url() {
  sed -n 's/^GATEWAY_URL:[A-Z]*=//p' "$1/CMakeCache.txt"
}

# toolchain_of BUILD-DIR: the toolchain the build in BUILD-DIR was configured
# with when it is the project's own (scripts/static/toolchain), else nothing.
toolchain_of() {
  sed -n 's/^CONNECT_TOOLCHAIN:[A-Z]*=//p' "$1/CMakeCache.txt"
}

# default_gateway_url: the gateway endpoint a build configured without
# settings posts to, as the Debian packages are.
default_gateway_url() {
  sed -n 's/^set(GATEWAY_URL "\(.*\)"$/\1/p' cmake/Settings.cmake
}

# start_test_gateway URL: runs the local test gateway for the endpoint URL on
# loopback, behind its CONNECT proxy (test/e2e/gateway.py demo), and takes
# the environment that reaches it: HTTPS_PROXY and a trust store holding its
# CA. Its files are in $gateway_dir; it is stopped and they are removed when
# the script exits (its EXIT trap). Fails, saying so on stderr with what the
# gateway printed, when it ends or is not ready within 30 s.
start_test_gateway() {
  local deadline=$((SECONDS + 30)) why="was not ready within 30 s"
  gateway_dir=$(mktemp -d)
  GATEWAY_URL=$1 /usr/bin/python3 test/e2e/gateway.py demo --dir "$gateway_dir" \
    >"$gateway_dir/log" 2>&1 &
  gateway_pid=$!
  trap stop_test_gateway EXIT
  while [ "$SECONDS" -lt "$deadline" ]; do
    if grep -qx ready "$gateway_dir/log"; then
      # shellcheck source=/dev/null
      source "$gateway_dir/env.sh"
      return 0
    fi
    kill -0 "$gateway_pid" 2>/dev/null || { why="ended before it was ready"; break; }
    sleep 0.1
  done
  printf 'the test gateway (test/e2e/gateway.py) %s; it printed:\n%s\n' "$why" \
    "$(cat "$gateway_dir/log")" >&2
  return 1
}

# Ends the test gateway, whether it still runs or not, and removes its files;
# what became of it does not change the script's exit status.
stop_test_gateway() {
  kill "$gateway_pid" 2>/dev/null || true
  wait "$gateway_pid" 2>/dev/null || true
  rm -rf "$gateway_dir"
}

# copy_source_tree DIR: puts the files of this source tree, as git has them
# (committed or not, ignored ones left out), in DIR.
copy_source_tree() {
  mkdir -p "$1"
  git ls-files -z --cached --others --exclude-standard | tar --null -T - -c | tar -x -C "$1"
}

# release_apt RELEASE DIR [ARCH]: an apt of its own for Debian RELEASE (a
# number or a codename), whatever release the machine runs, without root or
# a change to the machine's apt: its sources, lists and downloads live in DIR
# (kept for later runs), with deb and deb-src entries for RELEASE, its
# updates and its security archive, from the mirrors the machine's apt uses.
# Its package lists are for ARCH (default the machine's) only. Then
# in_release_apt PROGRAM ARGUMENT... runs apt-get, apt-cache and the like
# with it.
release_apt() {
  local codename dir arch=${3:-$(dpkg --print-architecture)}
  codename=$(debian_codename "$1")
  mkdir -p "$2/lists/partial" "$2/archives/partial" "$2/sources.list.d" "$2/preferences.d"
  dir=$(cd "$2" && pwd)
  printf 'Types: deb deb-src\nURIs: %s\nSuites: %s %s-updates\nComponents: main\n\n' \
    "$(apt_mirror debian)" "$codename" "$codename" >"$dir/sources.list.d/debian.sources"
  printf 'Types: deb deb-src\nURIs: %s\nSuites: %s-security\nComponents: main\n' \
    "$(apt_mirror debian-security)" "$codename" >>"$dir/sources.list.d/debian.sources"
  touch "$dir/status"
  # The downloads stay with the user running this: as root, apt would hand
  # them to its own user, which can't write here.
  release_apt_options=(
    "-oDir::Etc::SourceList=/dev/null" "-oDir::Etc::SourceParts=$dir/sources.list.d"
    "-oDir::Etc::Preferences=/dev/null" "-oDir::Etc::PreferencesParts=$dir/preferences.d"
    "-oDir::State::Lists=$dir/lists" "-oDir::State::status=$dir/status"
    "-oDir::Cache=$dir" "-oDir::Cache::Archives=$dir/archives"
    "-oAPT::Architecture=$arch" "-oAPT::Architectures::=$arch"
    "-oAPT::Sandbox::User=$(id -un)" "-oAcquire::Languages=none")
  # Lists younger than a day are kept.
  if [ -z "$(find "$dir/lists" -maxdepth 1 -name '*InRelease' -mmin -1440)" ]; then
    in_release_apt apt-get update -qq
  fi
}

# debian_codename RELEASE: the codename of Debian RELEASE, a number or a
# codename already; debian_next_codename RELEASE: that of the one after it.
debian_codenames=(bookworm trixie forky duke)
debian_codename() {
  local n
  for n in "${!debian_codenames[@]}"; do
    if [ "$1" = "${debian_codenames[n]}" ] || [ "$1" = $((n + 12)) ]; then
      echo "${debian_codenames[n]}"
      return
    fi
  done
  echo "$1"
}
debian_next_codename() {
  local n codename
  codename=$(debian_codename "$1")
  for n in "${!debian_codenames[@]}"; do
    if [ "$codename" = "${debian_codenames[n]}" ]; then
      echo "${debian_codenames[n + 1]:-sid}"
      return
    fi
  done
  echo sid
}

in_release_apt() {
  local program=$1
  shift
  "$program" "${release_apt_options[@]}" "$@"
}

# apt_mirror ARCHIVE: the first URI of Debian's ARCHIVE ("debian" or
# "debian-security") that the machine's apt uses, or deb.debian.org's.
apt_mirror() {
  local uri
  uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    /etc/apt/sources.list.d/*.sources 2>/dev/null |
    grep -Eo "(https?|file):[^ ]*/$1/?( |\$)" | head -n 1 || true)
  echo "${uri:-http://deb.debian.org/$1}" | tr -d ' '
}
