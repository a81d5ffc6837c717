# Shared by the scripts: install what is missing, then configure and build.
set -euo pipefail
TA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TA_BUILD_DIR="${TA_BUILD_DIR:-$TA_ROOT/build}"
# What building and running the agent, its plugins and tahost needs; scripts/demo installs only
# these. libsystemd-dev: the service manager's notifications. libmimalloc-dev: the agent's
# allocator. libssl-dev: TLS of the listeners and tahost.
TA_BUILD_PACKAGES=(cmake g++ make pkg-config libpoco-dev libprotobuf-dev protobuf-compiler
                   libsystemd-dev libmimalloc-dev libssl-dev)
# What the tests, benchmarks and packages need besides. iproute2: the integration tests bring
# up the loopback device of their network namespaces; nftables: the dead-host test silences a
# host connection inside its namespace. systemd: only for systemd-analyze, which checks the unit
# file (the package does not make systemd the init system). dpkg-dev: the shared library
# dependencies, multiarch folder and build flags of the Debian packages. lintian: the package
# test checks the packages with it; man-db: it reads the manual pages (man -l). prometheus:
# only for promtool, which checks the agent's metrics text. openssl: the TLS tests make their
# certificates and connect with the openssl command.
TA_TEST_PACKAGES=(libgtest-dev libgmock-dev googletest libbenchmark-dev tshark iproute2 nftables
                  systemd dpkg-dev lintian man-db prometheus openssl)
TA_PACKAGES=("${TA_BUILD_PACKAGES[@]}" "${TA_TEST_PACKAGES[@]}")
# The ThreadSanitizer build uses g++'s runtime (pulled in with g++). The ASan+UBSan build is a
# clang build that also holds the fuzz targets, so one build serves the ASan suite and
# scripts/fuzz.
TA_CLANG_PACKAGES=(clang libclang-rt-14-dev)
TA_ASAN_BUILD_DIR="$TA_ROOT/build-asan"
TA_ASAN_CMAKE_ARGS=(-DCMAKE_CXX_COMPILER=clang++ -DTA_SANITIZE=address,undefined
                    -DTA_BUILD_FUZZERS=ON -DTA_BUILD_BENCHMARKS=OFF)

# ta_install_missing [package...]: everything of TA_PACKAGES (and the packages named) that is
# missing.
ta_install_missing() {
    ta_timed packages install ta_install_packages "${TA_PACKAGES[@]}" "$@"
}

# ta_missing_packages <package...>: prints those that are not installed.
ta_missing_packages() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
    done
}

# ta_install_packages <package...>: installs those that are missing.
ta_install_packages() {
    local missing=()
    mapfile -t missing < <(ta_missing_packages "$@")
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    # Another install under way (a second checkout's scripts, the system's own updates) holds
    # the package lock for a while: wait for it instead of failing.
    local wait_for_lock=(-o DPkg::Lock::Timeout=600)
    $sudo apt-get "${wait_for_lock[@]}" update -qq || return
    # tshark's package asks whether non-root users may capture; answer no beforehand.
    echo "wireshark-common wireshark-common/install-setuid boolean false" |
        $sudo debconf-set-selections 2>/dev/null || true
    DEBIAN_FRONTEND=noninteractive $sudo apt-get "${wait_for_lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
}

# Every phase (configure, build, test of each build) reports how long it took; the outermost
# script ends with a summary of all of them, including those of the scripts it ran.
ta_print_phase_times() {
    local phases
    phases="$(paste -sd, "$TA_PHASE_TIMES" | sed 's/,/, /g')"
    echo "== phase times: ${phases:+$phases, }total $((SECONDS - ta_started)) s"
    rm -f "$TA_PHASE_TIMES"
}
if [ -z "${TA_PHASE_TIMES:-}" ]; then
    TA_PHASE_TIMES="$(mktemp)"
    export TA_PHASE_TIMES
    ta_started=$SECONDS
    trap ta_print_phase_times EXIT
fi

# ta_timed <build> <phase> <command...>: runs the command and reports its duration, also when
# it fails (its status is returned).
ta_timed() {
    local build="$1" phase="$2" started=$SECONDS status=0
    shift 2
    "$@" || status=$?
    ta_report_phase "$build" "$phase" $((SECONDS - started))
    return $status
}

# ta_report_phase <build> <phase> <seconds>
ta_report_phase() {
    echo "== $1: $2 took $3 s"
    echo "$1 $2 $3 s" >>"$TA_PHASE_TIMES"
}

ta_configure() {
    # A build directory made with another compiler (build-asan before it became a clang build)
    # cannot be configured again: start it afresh.
    local fresh=() compiler="" cached="" argument
    for argument in "$@"; do
        case "$argument" in -DCMAKE_CXX_COMPILER=*) compiler="${argument#*=}" ;; esac
    done
    if [ -n "$compiler" ] && [ -f "$TA_BUILD_DIR/CMakeCache.txt" ]; then
        cached="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$TA_BUILD_DIR/CMakeCache.txt")"
        [ "$(command -v "$cached")" = "$(command -v "$compiler")" ] || fresh=(--fresh)
    fi
    # Unity builds (each target's sources compiled as one unit) take about a third less time
    # for a build from scratch, which is what CI and a fresh checkout do three times over.
    cmake "${fresh[@]}" -S "$TA_ROOT" -B "$TA_BUILD_DIR" \
        -DCMAKE_BUILD_TYPE="${TA_BUILD_TYPE:-RelWithDebInfo}" \
        -DCMAKE_UNITY_BUILD="${TA_UNITY_BUILD:-ON}" "$@" >/dev/null
}

# ta_build <name> [cmake arguments]: configures and builds $TA_BUILD_DIR
# ($TA_BUILD_TARGETS only, when set).
ta_build() {
    local name="$1"
    shift
    ta_timed "$name" configure ta_configure "$@"
    ta_timed "$name" build cmake --build "$TA_BUILD_DIR" -j "$(nproc)" \
        ${TA_BUILD_TARGETS:+--target $TA_BUILD_TARGETS}
}
