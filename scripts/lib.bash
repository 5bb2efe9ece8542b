# Sourced, not run, by the scripts that build, test and show the connector,
# from the top of the source tree: what they share.

# How many jobs the builds and the tests run at once: one a core. Under
# qemu-user every run of the connector keeps a core busy, and one that loads
# the whole system trust store takes seconds of it: with more tests at once
# than cores, such a run may outlast the connector's 10 s TLS handshake limit.
# shellcheck disable=SC2034  # read by the scripts that source this file
jobs=$(nproc)
