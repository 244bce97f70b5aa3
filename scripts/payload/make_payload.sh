#!/usr/bin/env bash
# Builds the attached payload of the delivered executable: the application,
# stripped, as the main entry, then every shared library it loads except the
# C library family (which stays on the host), stripped, under lib/.
#
#   make_payload.sh PACKER APPLICATION MAIN_ENTRY_NAME OUTPUT STAGING_DIR
set -euo pipefail

packer=$1 application=$2 main_name=$3 output=$4 stage=$5

rm -rf "$stage"
mkdir -p "$stage/lib"
strip --strip-all -o "$stage/$main_name" "$application"
entries=("x:$main_name=$stage/$main_name")

# The C library family: glibc and the dynamic loader and their siblings.
is_host_library() {
  case "$1" in
    linux-vdso.so.* | linux-gate.so.* | ld-linux*.so.* | ld64.so.* | libc.so.* | libm.so.* | \
    libmvec.so.* | libpthread.so.* | libdl.so.* | librt.so.* | libresolv.so.* | libutil.so.* | \
    libanl.so.* | libnsl.so.* | libnss_*.so.* | libthread_db.so.* | libBrokenLocale.so.* | \
    libc_malloc_debug.so.* | libmemusage.so | libpcprofile.so)
      return 0 ;;
  esac
  return 1
}

missing=0
while read -r line; do
  case "$line" in
    *"=> not found"*) echo "make_payload: library not found: $line" >&2; missing=1; continue ;;
    *"=>"*) soname=${line%% =>*}; path=${line#*=> }; path=${path%% (*} ;;
    *) soname=${line%% (*}; path=$soname ;;
  esac
  soname=$(basename "$soname")
  is_host_library "$soname" && continue
  [ -f "$path" ] || { echo "make_payload: no file for $soname ($path)" >&2; missing=1; continue; }
  strip --strip-unneeded -o "$stage/lib/$soname" "$path"
  entries+=("f:lib/$soname=$stage/lib/$soname")
done < <(ldd "$application")
[ "$missing" -eq 0 ] || exit 1

"$packer" "$output.tmp" "${entries[@]}"
mv -f "$output.tmp" "$output"
