# shellcheck shell=sh
# Installs Debian packages where dpkg does not know them as installed.
# Sourced by the scripts that need packages:
#
#   . scripts/apt-install.sh
#   apt_install PACKAGE...           a failure stops the caller (set -e)
#   apt_install_optional PACKAGE...  for what is merely left out when absent
#
# Both print "installing:" and the missing packages before installing them.

# The packages of the arguments that are not installed, each after a space.
apt_missing() {
  for apt_pkg in "$@"; do
    dpkg -s "$apt_pkg" >/dev/null 2>&1 || printf ' %s' "$apt_pkg"
  done
}

# apt-get installs the packages quietly; a failed update of the package
# lists stops the caller, the install's status is returned.
apt_get_install() {
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null || exit
  apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

# Installs the missing packages (as root); the message goes to standard output.
apt_install() {
  apt_need=$(apt_missing "$@")
  [ -n "$apt_need" ] || return 0
  echo "installing:$apt_need"
  # shellcheck disable=SC2086
  apt_get_install $apt_need
}

# As apt_install, with the messages on standard error, for packages the
# caller can do without: not root, it only names them; a failed install is
# returned for the caller to report.
apt_install_optional() {
  apt_need=$(apt_missing "$@")
  [ -n "$apt_need" ] || return 0
  if [ "$(id -u)" != 0 ]; then
    echo "missing packages (run as root to install):$apt_need" >&2
    return 0
  fi
  echo "installing:$apt_need" >&2
  # shellcheck disable=SC2086
  apt_get_install $apt_need
}
