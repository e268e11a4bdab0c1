# Shared by scripts/test.sh and scripts/run.sh: the Debian packages Tavelo needs,
# and the one way to configure and build it.

TAVELO_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-svg-dev qt6-translations-l10n
  libpoppler-cpp-dev poppler-utils
  libtesseract-dev libleptonica-dev tesseract-ocr-fra tesseract-ocr-eng
  libheif-dev libpng-dev zlib1g-dev libicu-dev libsqlite3-dev libssl-dev nlohmann-json3-dev
  libcurl4-openssl-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth fonts-dejavu-core xdotool x11-utils imagemagick sqlite3
  # The GTK look (palette and icon theme) for the dark-theme screenshots.
  qt6-gtk-platformtheme
)

tavelo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Installs whatever is missing; a quick no-op when everything is there.
install_packages() {
  local missing=()
  local pkg
  for pkg in "${TAVELO_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

# build_tree DIR [extra cmake arguments...]
# Optimised without debug information by default: the build is most of CI's time.
build_tree() {
  local dir="$1"; shift
  cmake -S "$tavelo_root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" "$@"
  cmake --build "$dir" --parallel "$(nproc)"
}
