#!/usr/bin/env bash
# Helpers shared by the build scripts; sourced, never run on its own.

# install_missing PACKAGE...: installs the named Debian packages, or does nothing when
# none are named, so callers can collect what the machine lacks and hand it all over.
# Off root it names the packages and fails rather than half-install.
install_missing() {
  [ $# -gt 0 ] || return 0
  echo "installing: $*"
  if [ "$(id -u)" -ne 0 ]; then
    echo "not root: install these packages first: $*" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "$@"
}
