# Shared by the scripts: install what is missing, then configure and build.
set -euo pipefail
TA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TA_BUILD_DIR="${TA_BUILD_DIR:-$TA_ROOT/build}"
TA_PACKAGES=(cmake g++ make pkg-config libpoco-dev libprotobuf-dev protobuf-compiler
             libgtest-dev libgmock-dev googletest libbenchmark-dev tshark)
# The sanitizer builds use g++'s runtimes (pulled in with g++); the fuzz targets need clang.
TA_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

ta_install_missing() {
    local missing=()
    for p in "${TA_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    # tshark's package asks whether non-root users may capture; answer no beforehand.
    echo "wireshark-common wireshark-common/install-setuid boolean false" |
        $sudo debconf-set-selections 2>/dev/null || true
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

ta_build() {
    cmake -S "$TA_ROOT" -B "$TA_BUILD_DIR" -DCMAKE_BUILD_TYPE="${TA_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
    cmake --build "$TA_BUILD_DIR" -j "$(nproc)" ${TA_BUILD_TARGETS:+--target $TA_BUILD_TARGETS}
}
