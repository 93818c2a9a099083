#!/usr/bin/env bash
# Installs, from Debian's packages, whatever building and testing vantra needs and this
# machine lacks. Quick when everything is there already.
#   scripts/setup.sh           native build and tests
#   scripts/setup.sh --arm64   also the aarch64 cross compiler, emulator and arm64 libraries
#   scripts/setup.sh --fuzz    also clang and its sanitizer and libFuzzer runtimes
set -euo pipefail

want_arm64=0
want_fuzz=0
for arg in "$@"; do
  case "$arg" in
    --arm64) want_arm64=1 ;;
    --fuzz) want_fuzz=1 ;;
    *) echo "setup.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

# libtsan2: the ThreadSanitizer runtime of the VANTRA_SANITIZE=thread build.
# python3-opencv: videos, cameras and streams in the Python package; python3-pil: PIL
# images in its tests.
native=(g++ cmake make pkg-config file binutils
        libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libopencv-videoio-dev libturbojpeg0-dev libstb-dev libdrm-dev
        nlohmann-json3-dev libgtest-dev libbenchmark-dev zlib1g-dev
        python3 python3-numpy python3-pytest python3-venv python3-pip python3-setuptools
        python3-wheel python3-opencv python3-pil libtsan2)
arm64=(g++-aarch64-linux-gnu qemu-user
       libopencv-core-dev:arm64 libopencv-imgproc-dev:arm64 libturbojpeg0-dev:arm64
       libstb-dev:arm64 libdrm-dev:arm64 zlib1g-dev:arm64 libgtest-dev:arm64)
fuzz=(clang libclang-rt-14-dev)

# The arm64 image codecs (BMP, TIFF and WebP in the aarch64 vantra_read_photo) and video
# I/O (videos and cameras in the aarch64 vantra-seg) depend on packages that Debian 12
# does not install beside their native versions (gdal-plugins): each is added only when
# apt can do so without removing anything, and the aarch64 build goes without it otherwise.
arm64_optional=(libopencv-imgcodecs-dev:arm64 libopencv-videoio-dev:arm64)

# A name without ":arch" means the machine's own architecture (or an "all" package): an
# arm64 instance alone does not count for the native build.
native_arch=$(dpkg --print-architecture)
installed() {
  local name=$1 arch=$native_arch lines
  case "$1" in *:*) name=${1%%:*}; arch=${1#*:} ;; esac
  lines=$(dpkg-query -W -f='${Status} ${Architecture}\n' "$name" 2>/dev/null) || return 1
  grep -Eq "^install ok installed ($arch|all)\$" <<<"$lines"
}

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
apt_updated=0
apt_install() {
  if [ "$apt_updated" -eq 0 ]; then $sudo apt-get update -q; apt_updated=1; fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "$@"
}

# On an arm64 machine the native packages already serve the aarch64 build.
if [ "$native_arch" = arm64 ]; then want_arm64=0; fi

# Packages of both architectures are looked up in one apt-get update: add arm64 first.
if [ "$want_arm64" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -x arm64 >/dev/null; then
  $sudo dpkg --add-architecture arm64
fi

wanted=("${native[@]}")
if [ "$want_arm64" -eq 1 ]; then wanted+=("${arm64[@]}"); fi
if [ "$want_fuzz" -eq 1 ]; then wanted+=("${fuzz[@]}"); fi
missing=()
for p in "${wanted[@]}"; do installed "$p" || missing+=("$p"); done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup.sh: installing ${missing[*]}"
  apt_install "${missing[@]}"
fi

if [ "$want_arm64" -eq 1 ]; then
  for p in "${arm64_optional[@]}"; do
    installed "$p" && continue
    if plan=$(apt-get install -s -q --no-install-recommends "$p" 2>/dev/null) && ! grep -q '^Remv ' <<<"$plan"; then
      echo "setup.sh: installing $p"
      apt_install "$p"
    else
      echo "setup.sh: $p cannot be installed beside the native packages here: the aarch64 build goes without it"
    fi
  done
fi
