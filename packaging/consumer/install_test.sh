#!/usr/bin/env bash
# Installs the agent's components (library, development files) of a build into a scratch prefix, then builds
# and runs the consumer against it with find_package and with pkg-config.
set -euo pipefail
build=$1 source=$2 cxx=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for component in agent agent-dev; do
  cmake --install "$build" --prefix "$scratch/prefix" --component "$component" > /dev/null
done
# A port where nothing listens, so the consumer never waits on a service.
export OVMONITOR_REGISTRY="$scratch/none.reg"
check() {
  local output
  output=$("$1" MONITORPORT:1 MONITORHEARTBEAT:0)
  echo "$output"
  # Instance name of the executable (not of the library), seven identity
  # and status messages plus two status changes queued, the bad name refused.
  [[ "$output" =~ ^$(basename "$1")\([0-9]+\)\ 9\ 1$ ]]
}
cmake -S "$source" -B "$scratch/cmake" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$scratch/prefix" > "$scratch/configure.log" ||
  { cat "$scratch/configure.log"; exit 1; }
cmake --build "$scratch/cmake" > /dev/null
check "$scratch/cmake/agent_consumer"

export PKG_CONFIG_PATH=$(dirname "$(find "$scratch/prefix" -name ovmonitoragent.pc)")
# shellcheck disable=SC2046
"$cxx" "$source/main.cpp" -o "$scratch/pkg_consumer" $(pkg-config --cflags --libs ovmonitoragent) \
  -Wl,-rpath,"$(pkg-config --variable=libdir ovmonitoragent)"
check "$scratch/pkg_consumer"
echo "installed agent links with find_package and pkg-config"
