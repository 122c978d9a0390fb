#!/usr/bin/env bash
# Assembles the emulated device from Debian's armhf packages and this project's armhf builds:
#   a kernel (linux-image-*-armmp-lpae) and an initramfs holding busybox, lighttpd with its
#   modules and libraries, the package exactly as cpack makes it (the static build unpacked over
#   /, the dynamic build over /dyn/, with libjson-c), the daemon stand-in, the device checks
#   (device_checks.c), the clock's setter (rtc_clock.c) and a small init (init.sh).
# Packages come from apt-get download and are unpacked with dpkg-deb -x; nothing else is
# downloaded. Everything is cached in DIR (default build-device/), so a second run only
# rebuilds what changed.
#
#   tests/device/image.sh [DIR]
#
# Writes DIR/vmlinuz and DIR/initrd (an uncompressed cpio archive: the emulated processor
# would take a second of each boot to unpack a compressed one).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

# Debian's armhf packages, each downloaded once into $debs.
fetch_packages() {
  packages=(busybox-static openssl lighttpd lighttpd-mod-openssl lighttpd-modules-lua libjson-c5 libc6
            libcrypt1 libnettle8 libpcre2-8-0 libxxhash0 libssl3 liblua5.4-0 libgcc-s1 libstdc++6)
  # The kernel the meta-package names today; once fetched, the cached one is kept.
  mkdir -p "$debs"
  if ! ls "$debs"/linux-image-*armmp-lpae_*.deb >/dev/null 2>&1; then
    kernel=$(apt-cache depends linux-image-armmp-lpae:armhf | sed -n 's/.*Depends: \(linux-image-[^:]*\).*/\1/p' | head -n1)
    [ -n "$kernel" ] || { echo "image.sh: no armmp-lpae kernel known to apt (apt-get update?)" >&2; exit 1; }
    packages+=("$kernel")
  fi
  fetch=()
  for pkg in "${packages[@]}"; do
    ls "$debs/${pkg}_"*_armhf.deb >/dev/null 2>&1 || fetch+=("$pkg:armhf")
  done
  if [ ${#fetch[@]} -gt 0 ]; then
    echo "image.sh: downloading ${fetch[*]}" >&2
    (cd "$debs" && apt-get download -q "${fetch[@]}" >/dev/null)
  fi
}

# --- the project for armhf: the static and the dynamic package, the stand-in, the checks
build_arm() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm-linux-gnueabihf.cmake" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" >/dev/null
  rm -rf "$dir/package"
  (cd "$dir" && cpack -G TGZ -B "$dir/package" >/dev/null)
}
build_packages() {
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  echo "image.sh: building the armhf packages" >&2
  build_arm "$out/arm-static" -DPROGRAMS_STATIC=ON "${launcher[@]}"
  build_arm "$out/arm-dynamic" "${launcher[@]}"
  arm-linux-gnueabihf-gcc -std=gnu99 -O2 -Wall -Wextra -Werror -static \
    -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -I"$root/cgi/commn" \
    -o "$out/device_checks" "$here/device_checks.c"
  arm-linux-gnueabihf-gcc -std=gnu99 -O2 -Wall -Wextra -Werror -static \
    -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -o "$out/rtc_clock" "$here/rtc_clock.c"
}

# --- the initramfs tree
make_tree() {
  tree=$out/initramfs
  rm -rf "$tree"
  mkdir -p "$tree"/{bin,sbin,dev,proc,sys,tmp,var/tmp,run,usrdata,host,dyn,lib/modules,etc,root}
  for deb in "$debs"/*.deb; do
    case $(basename "$deb") in
      linux-image-*) ;;
      *) dpkg-deb -x "$deb" "$tree" ;;
    esac
  done
  # Debian's lib -> usr/lib merge is made by base-files, which is not here.
  if [ -d "$tree/lib/arm-linux-gnueabihf" ]; then
    mkdir -p "$tree/usr/lib"
    cp -a "$tree/lib/." "$tree/usr/lib/"
    rm -rf "${tree:?}/lib"
    ln -s usr/lib "$tree/lib"
    mkdir -p "$tree/usr/lib/modules"
  fi
  rm -rf "$tree/usr/share/doc" "$tree/usr/share/man" "$tree/usr/share/locale" "$tree/usr/share/lintian"
}

# The kernel and the modules the device needs, dependencies first.
unpack_kernel() {
  kx=$out/kernel
  if [ ! -d "$kx" ]; then
    dpkg-deb -x "$debs"/linux-image-*armmp-lpae_*.deb "$kx.tmp" && mv "$kx.tmp" "$kx"
  fi
  cp "$kx"/boot/vmlinuz-* "$out/vmlinuz"
  moddir=$(ls -d "$kx"/lib/modules/*)
}
# Adds a module after the modules it depends on; seen and order are add_modules' own.
add_module() {
  local name=$1 file dep
  [ -z "${seen[$name]:-}" ] || return 0
  seen[$name]=1
  file=$(find "$moddir" -name "$name.ko" -o -name "$name.ko.xz" | head -n1)
  [ -n "$file" ] || { echo "image.sh: no module $name" >&2; exit 1; }
  # The .modinfo section's strings, NUL-separated; no kmod needed.
  for dep in $(tr '\0' '\n' <"$file" | sed -n 's/^depends=//p' | head -n1 | tr ',' ' '); do
    add_module "$dep"
  done
  order+=("$file")
}
add_modules() {
  local -A seen=()
  local order=()
  for module in virtio_mmio virtio_net virtio_blk ext4 crc32c_generic 9pnet_virtio 9p; do
    add_module "$module"
  done
  : >"$tree/lib/modules/order"
  for file in "${order[@]}"; do
    cp "$file" "$tree/lib/modules/"
    basename "$file" >>"$tree/lib/modules/order"
  done
}

# The packages as cpack made them: static over /, dynamic over /dyn/.
add_packages() {
  tar -xzf "$(ls "$out"/arm-static/package/*.tar.gz)" -C "$tree"
  tar -xzf "$(ls "$out"/arm-dynamic/package/*.tar.gz)" -C "$tree/dyn"
  cp "$out/arm-dynamic/bin/receiver-standin" "$out/device_checks" "$out/rtc_clock" "$tree/sbin/"
  cp "$here/init.sh" "$tree/init"
  chmod +x "$tree/init"
  chmod 1777 "$tree/tmp" "$tree/var/tmp"
  mkdir -m 700 "$tree/etc/tls"
  printf 'root:x:0:0:root:/root:/bin/sh\nwww-data:x:33:33:www-data:/var/www:/bin/false\n' >"$tree/etc/passwd"
  printf 'root:x:0:\nwww-data:x:33:\n' >"$tree/etc/group"
}

write_initrd() {
  (cd "$tree" && find . | cpio -o -H newc --quiet) >"$out/initrd.tmp"
  mv "$out/initrd.tmp" "$out/initrd"
  echo "image.sh: $out/vmlinuz and $out/initrd ($(du -h "$out/initrd" | cut -f1))" >&2
}

# DIR: the image and its caches.
main() {
  out=${1:-$root/build-device}
  mkdir -p "$out"
  out=$(cd "$out" && pwd)
  debs=$out/debs
  jobs=${DEVICE_JOBS:-$(nproc)}
  fetch_packages
  build_packages
  make_tree
  unpack_kernel
  add_modules
  add_packages
  write_initrd
}

main "$@"
