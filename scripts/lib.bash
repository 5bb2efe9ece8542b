# Sourced, not run, by the scripts that build, test and show the connector,
# from the top of the source tree: what they share.

# How many jobs the builds and the tests run at once: one a core. Under
# qemu-user every run of the connector keeps a core busy, and one that loads
# the whole system trust store takes seconds of it: with more tests at once
# than cores, such a run may outlast the connector's 10 s TLS handshake limit.
# shellcheck disable=SC2034  # read by the scripts that source this file
jobs=$(nproc)

# gateway_url BUILD-DIR: the gateway endpoint the build in BUILD-DIR was
# configured with (its GATEWAY_URL), the one its binary posts to.
gateway_url() {
  sed -n 's/^GATEWAY_URL:[A-Z]*=//p' "$1/CMakeCache.txt"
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
