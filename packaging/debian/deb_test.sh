#!/usr/bin/env bash
# Builds the Debian packages of a build folder, checks their contents and
# control data against the documented layout, installs them into a scratch
# root with dpkg --root (maintainer scripts through $DPKG_ROOT, under
# fakeroot), starts the installed service through its link on the PATH,
# removes and purges it, and runs lintian.
# Needs neither root nor the network nor dpkg's database.
#
#   deb_test.sh <build folder> <folder of the expected file lists> <libdir>
#               <systemd unit folder> <build type>
set -euo pipefail
build=$1 expected=$2 libdir=$3 unitdir=$4 config=$(echo "$5" | tr '[:upper:]' '[:lower:]')
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
if [ "$prefix" != /usr ]; then
  echo "SKIP: packages are made from a build configured with CMAKE_INSTALL_PREFIX=/usr (this one: $prefix)"
  exit 77
fi
for tool in cpack dpkg-deb fakeroot lintian xmllint desktop-file-validate; do
  command -v "$tool" > /dev/null || { echo "FAIL: $tool is missing (scripts/install-deps)"; exit 1; }
done

scratch=$(mktemp -d)
service_pid=""
cleanup() {
  [ -z "$service_pid" ] || kill -KILL "$service_pid" 2> /dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

echo "== building the packages"
(cd "$build" && cpack --config CPackConfig.cmake -B "$scratch/packages") > "$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
deb() { echo "$scratch/packages/$1_${version}-1_$2.deb"; }
packages=(ovmonitor libovmonitoragent6 libovmonitoragent-dev)
debs=()
for package in "${packages[@]}"; do
  [ -f "$(deb "$package" "$arch")" ] || { ls "$scratch/packages"; fail "no package $package"; }
  debs+=("$(deb "$package" "$arch")")
done
[ "$(ls "$scratch/packages"/*.deb | wc -l)" -eq 3 ] || { ls "$scratch/packages"; fail "other packages made"; }

echo "== contents against the documented layout"
# One line per entry: mode, owner, path and, for links, their target.
entries() {
  dpkg-deb --fsys-tarfile "$1" | tar -tv --numeric-owner |
    awk '{ mode = $1; owner = $2; $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, "");
           sub(/^\.\//, "/"); sub(/\/$/, ""); if ($0 != "" && $0 != "/") print mode, owner, $0 }' |
    sort -k3
}
for package in "${packages[@]}"; do
  entries "$(deb "$package" "$arch")" > "$scratch/$package.entries"
  grep '^d' "$scratch/$package.entries" | grep -v '^drwxr-xr-x 0/0 ' &&
    fail "$package: folders above are not 0755 root"
  sed -e "s|@LIBDIR@|$libdir|g" -e "s|@UNITDIR@|$unitdir|g" -e "s|@VERSION@|$version|g" \
    -e "s|@CONFIG@|$config|g" "$expected/$package.files" | grep -v '^#' > "$scratch/$package.expected"
  grep -v '^d' "$scratch/$package.entries" > "$scratch/$package.actual" || true
  diff -u "$scratch/$package.expected" "$scratch/$package.actual" ||
    fail "$package: contents differ from $expected/$package.files (- expected, + built)"
done

echo "== control data"
field() { dpkg-deb -f "$(deb "$1" "$arch")" "$2"; }
[ "$(field libovmonitoragent-dev Depends)" = "libovmonitoragent6 (= ${version}-1)" ] ||
  fail "libovmonitoragent-dev depends on: $(field libovmonitoragent-dev Depends)"
for needed in "libqt6widgets6" "libsnmp" "libsystemd0" "passwd" "pkexec | policykit-1"; do
  field ovmonitor Depends | grep -q "$needed" || fail "ovmonitor does not depend on $needed"
done
dpkg-deb -e "$(deb ovmonitor "$arch")" "$scratch/control"
for script in postinst prerm postrm; do
  [ -x "$scratch/control/$script" ] || fail "ovmonitor has no $script"
done
[ "$(cat "$scratch/control/conffiles")" = /etc/halvorn/services/ovMonitorSvc.service ] ||
  fail "conffiles: $(cat "$scratch/control/conffiles")"
dpkg-deb -e "$(deb libovmonitoragent6 "$arch")" "$scratch/control-lib"
grep -qx "libovmonitoragent 6 libovmonitoragent6 (>= ${version}-1)" "$scratch/control-lib/shlibs" ||
  fail "shlibs: $(cat "$scratch/control-lib/shlibs")"

echo "== installed into a scratch root by dpkg (a database of its own, fakeroot)"
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info" "$root/etc"
: > "$root/var/lib/dpkg/status"
printf 'root:x:0:\n' > "$root/etc/group"
: > "$root/etc/gshadow"
state=$scratch/fakeroot.state
fakeroot -s "$state" true
as_root() { fakeroot -i "$state" -s "$state" "$@"; }
# The scratch database lacks what the packages depend on; the maintainer
# scripts run outside a chroot, with $DPKG_ROOT.
dpkg_root() {
  as_root dpkg --root="$root" --force-not-root --force-script-chrootless --force-depends \
    --log=/dev/null "$@" > "$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg $*"; }
}
dpkg_root -i "${debs[@]}"
installed=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Package} ${Status}\n' | sort)
[ "$installed" = "$(printf '%s install ok installed\n' "${packages[@]}" | sort)" ] ||
  fail "installed: $installed"
grep -q '^halvorn:x:[0-9]*:' "$root/etc/group" || fail "no group halvorn"
[ -s "$root/etc/halvorn/ovMonitor.dat" ] || fail "no ovMonitor.dat"
gid=$(awk -F: '$1 == "halvorn" { print $3 }' "$root/etc/group")
[ "$(as_root stat -c '%u %g %a' "$root/etc/halvorn/registry.reg")" = "0 $gid 640" ] ||
  fail "the settings store is not root's and the group's alone"
grep -q '^"LoginSecret"=hex:' "$root/etc/halvorn/registry.reg" || fail "no login secret"

# The desktop entry starts the program that the polkit action allows, and
# the action keeps the display.
desktop=$root/usr/share/applications/ovmonitor-admin.desktop
policy=$root/usr/share/polkit-1/actions/com.halvorn.ovmonitor.policy
desktop-file-validate "$desktop" || fail "desktop entry"
xmllint --noout "$policy" || fail "polkit policy"
program=$(sed -n 's/^Exec=pkexec \(.*\)$/\1/p' "$desktop")
[ "$program" = /usr/lib/ovmonitor/ovMonitorManager ] || fail "desktop entry runs '$program'"
[ -x "$root$program" ] || fail "$program is not in the package"
[ "$(xmllint --xpath 'string(//annotate[@key="org.freedesktop.policykit.exec.path"])' "$policy")" = "$program" ] ||
  fail "the polkit action allows another program"
[ "$(xmllint --xpath 'string(//annotate[@key="org.freedesktop.policykit.exec.allow_gui"])' "$policy")" = true ] ||
  fail "the polkit action drops the display"
grep -q "^ExecStart=/usr/lib/ovmonitor/ovMonitorSvc$" "$root$unitdir/ovMonitorSvc.service" ||
  fail "the unit starts another program"

# Started through its link on the PATH, the service finds "ovMonitor.dat"
# beside its real executable and follows the link there to the file in
# /etc/halvorn. The link points into the real /etc; pointed into the
# scratch root instead, it is followed as it would be after installation.
ln -sfn "$root/etc/halvorn/ovMonitor.dat" "$root/usr/lib/ovmonitor/ovMonitor.dat"
# An agent address that is not local keeps the service off UDP 161.
printf '"SnmpAgentAddress"="192.0.2.1"\n' >> "$root/etc/halvorn/registry.reg"
mkfifo "$scratch/service.out"
OVMONITOR_REGISTRY=$root/etc/halvorn/registry.reg "$root/usr/sbin/ovMonitorSvc" --port 0 \
  > "$scratch/service.out" 2>&1 &
service_pid=$!
expected_line="configuration $root/usr/lib/ovmonitor/ovMonitor.dat: SNMP agent port 161, trap targets localhost:162"
found=""
while IFS= read -r -t 20 line; do
  echo "  service: $line"
  [ "$line" != "$expected_line" ] || found=yes
  case $line in listening*) break ;; esac
done < "$scratch/service.out"
kill -TERM "$service_pid"
wait "$service_pid" || true
service_pid=""
[ -n "$found" ] || fail "the service did not read the configuration beside its real executable"

echo "== removed and purged"
dpkg_root --remove ovmonitor
[ -s "$root/etc/halvorn/registry.reg" ] || fail "removing lost the settings store"
[ ! -e "$root/usr/lib/ovmonitor" ] || fail "removing left the programs"
dpkg_root --purge ovmonitor
[ ! -e "$root/etc/halvorn" ] || { find "$root/etc/halvorn"; fail "purging left /etc/halvorn"; }

echo "== lintian"
lintian --fail-on error --tag-display-limit 0 "$scratch/packages"/*.deb ||
  fail "lintian reports errors"
echo "packages built, laid out as documented and lintian-clean"
