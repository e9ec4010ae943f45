#!/usr/bin/env bash
# Builds the Debian package in a configured build directory and checks it
# the way a sysop would meet it, on this machine (as root, on Debian):
#
#   - cpack -G DEB makes quorvel_<version>_<arch>.deb, and lintian finds
#     no error and no warning in it;
#   - the package version, the newest changelog entry, the installed
#     program's banner and the manual page all carry the build's version;
#   - dpkg -i installs it; /etc/quorvel/quorvel.cfg is a configuration
#     file; the system user and group quorvel are there; the systemd units
#     are there and valid, not enabled, and the service runs as quorvel
#     with an exposure of at most 2.0 (systemd-analyze security);
#   - the installed program sorts the demo inbox, and runs the installed
#     configuration to a normal end on empty areas; man -w finds the pages;
#   - dpkg -r leaves only the configuration file (as dpkg does with every
#     configuration file) and dpkg -P leaves nothing: /etc, /usr, /opt and
#     systemd's state list the same files as before the installation (the
#     user quorvel stays, as Debian keeps system users; the backups that
#     making it leaves, /etc/passwd- and the like, are not counted).
#
#   packaging/check-deb.sh [BUILD_DIR]      (default: build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
fail() { echo "check-deb: $*" >&2; exit 1; }

[ "$(id -u)" = 0 ] || fail "run this as root: it installs and removes the package"
for tool in cpack dpkg-deb dpkg-shlibdeps lintian man; do
  command -v "$tool" >/dev/null || fail "$tool is missing (Debian: cmake dpkg-dev file lintian man-db)"
done

status() { dpkg-query -W -f='${db:Status-Status}' quorvel 2>/dev/null || true; }
if [ -n "$(status)" ] && [ "$(status)" != not-installed ]; then
  echo "check-deb: purging the quorvel package left by an earlier run"
  dpkg -P quorvel
fi

# The files outside the build that a package can touch.
snapshot() {
  find /etc /usr /opt /bin /sbin /lib /var/lib/systemd -xdev \
    \( -path /var/lib/systemd/timers -o -path /var/lib/systemd/catalog \) -prune -o \
    \( -path /etc/passwd- -o -path /etc/group- -o -path /etc/shadow- -o -path /etc/gshadow- \
       -o -path /etc/subuid- -o -path /etc/subgid- \) -prune -o -print 2>/dev/null |
    LC_ALL=C sort
}

echo "-- cpack -G DEB"
rm -f "$build"/quorvel_*.deb
(cd "$build" && cpack -G DEB)
version_text=$(sed -n 's/^#define QUORVEL_VERSION "\(.*\)"$/\1/p' "$build/generated/support/version.h")
deb_version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
deb="$build/quorvel_${deb_version}_${arch}.deb"
[ -f "$deb" ] || fail "no $deb: $(ls "$build"/*.deb 2>/dev/null)"

echo "-- lintian $(basename "$deb")"
lintian --fail-on error,warning --display-info "$deb" || fail "lintian reports errors or warnings"
echo "lintian: no errors, no warnings"

echo "-- versions"
[ "$(dpkg-deb -f "$deb" Version)" = "$deb_version" ] || fail "package version $(dpkg-deb -f "$deb" Version)"
[ "${deb_version/\~/}" = "$version_text" ] || fail "package version $deb_version for program $version_text"
changelog_version=$(dpkg-parsechangelog -l "$root/packaging/changelog" -S Version)
[ "$changelog_version" = "$deb_version" ] ||
  fail "the newest entry of packaging/changelog is for $changelog_version, the build is $deb_version: add an entry"
depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in
  *libc6*) ;;
  *) fail "Depends has no libc6: $depends" ;;
esac
echo "program $version_text, package and changelog $deb_version; Depends: $depends"

before=$(mktemp)
work=$(mktemp -d)
cleanup() {
  rm -rf "$work" "$before"
  if [ -n "$(status)" ] && [ "$(status)" != not-installed ]; then dpkg -P quorvel >/dev/null || true; fi
}
trap cleanup EXIT
snapshot >"$before"

echo "-- dpkg -i"
dpkg -i "$deb"
[ "$(status)" = installed ] || fail "status after dpkg -i: $(status)"
dpkg-query -W -f='${Conffiles}\n' quorvel | grep -q '^ /etc/quorvel/quorvel.cfg ' ||
  fail "/etc/quorvel/quorvel.cfg is not a configuration file of the package"
banner=$(/usr/bin/quorvel --version | head -n 1)
[ "$banner" = "Quorvel/LNX $version_text, netmail sorter for JAM, Squish and *.MSG areas" ] ||
  fail "banner of the installed program: $banner"
# grep reads the whole page (-q would stop at the match, and zcat's next
# write would then fail the pipe).
zcat /usr/share/man/man1/quorvel.1.gz | grep "^\.TH QUORVEL 1 [^ ]* \"Quorvel $version_text\"" >/dev/null ||
  fail "the installed quorvel(1) is not that of version $version_text"

echo "-- the service's user"
getent passwd quorvel >/dev/null || fail "no user quorvel after dpkg -i"
getent group quorvel >/dev/null || fail "no group quorvel after dpkg -i"
echo "user and group quorvel: $(id quorvel)"

echo "-- systemd units"
units=/usr/lib/systemd/system
for unit in quorvel.service quorvel.timer; do [ -f "$units/$unit" ] || fail "no $units/$unit"; done
grep -qx 'ExecStart=/usr/bin/quorvel /etc/quorvel/quorvel.cfg' "$units/quorvel.service" || fail "ExecStart of quorvel.service"
grep -qx 'User=quorvel' "$units/quorvel.service" || fail "quorvel.service does not run as quorvel"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify "$units/quorvel.service" "$units/quorvel.timer"
  echo "systemd-analyze verify: no complaints"
  bash "$root/packaging/unit-score.sh" "$units/quorvel.service"
fi
enabled=$(find /etc/systemd -name 'quorvel.*' 2>/dev/null)
[ -z "$enabled" ] || fail "the package enabled its units: $enabled"
echo "installed, not enabled"

echo "-- man -w"
[ "$(man -w quorvel)" = /usr/share/man/man1/quorvel.1.gz ] || fail "man -w quorvel: $(man -w quorvel)"
[ "$(man -w quorvel.cfg)" = /usr/share/man/man5/quorvel.cfg.5.gz ] || fail "man -w quorvel.cfg"
for page in /usr/share/man/man1/quorvel.1.gz /usr/share/man/man5/quorvel.cfg.5.gz; do
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -z "$out" ] || fail "$page: $out"
  echo "$page: no warnings"
done

echo "-- the installed program on the demo configuration"
mkdir "$work/demo"
(
  cd "$work/demo" && cp "$root/examples/demo.cfg" . && "$build/quorvel_demo" make MINBOX &&
    /usr/bin/quorvel demo.cfg && "$build/quorvel_demo" list MINBOX JSYSOP SPOINT7 MFRIENDS &&
    tr -d '\r' <demo.log | tail -n 1 | grep -q ' End work\.$'
) || fail "the demo run failed"

echo "-- the installed program on /etc/quorvel/quorvel.cfg, its paths moved below a temporary directory"
sed "s#/var/#$work/var/#g" /etc/quorvel/quorvel.cfg >"$work/node.cfg"
# The directories it names that must exist: that of the log, and the inbox.
awk 'toupper($1) == "LOG" { sub("/[^/]*$", "", $2); print $2 }
     toupper($1) == "NETMAIL" && toupper(substr($2, 1, 1)) == "M" { print substr($2, 2) }' \
  "$work/node.cfg" | while read -r dir; do mkdir -p "$dir"; done
out=$(cd "$work" && /usr/bin/quorvel node.cfg) || fail "exit code $?: $out"
printf '%s\n' "$out"
case "$out" in
  *Error:* | *Warning:*) fail "the installed configuration does not run cleanly" ;;
  *"Scanning "*) ;;
  *) fail "the installed configuration scans no area" ;;
esac

echo "-- dpkg -r"
files=$(dpkg-query -L quorvel)
dpkg -r quorvel
[ "$(status)" = config-files ] || fail "status after dpkg -r: $(status)"
[ -f /etc/quorvel/quorvel.cfg ] || fail "dpkg -r took the configuration file"
while read -r file; do
  [ -d "$file" ] && continue
  if [ "$file" != /etc/quorvel/quorvel.cfg ] && [ -e "$file" ]; then fail "left after dpkg -r: $file"; fi
done <<<"$files"
! man -w quorvel >/dev/null 2>&1 || fail "man -w still finds quorvel(1)"
echo "only the configuration file /etc/quorvel/quorvel.cfg is kept"

echo "-- dpkg -P"
dpkg -P quorvel
snapshot | diff "$before" - || fail "files left behind, or gone (< before, > after)"
echo "nothing left behind"
