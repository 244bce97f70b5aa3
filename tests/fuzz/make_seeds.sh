#!/usr/bin/env bash
# Rebuilds the seed corpus of the fuzz targets, tests/fuzz/corpus/TARGET/,
# from the tests' own factories and fixtures: certificates and requests from
# the certificate factory (make_seeds.cpp), keystore listings from keytool
# on the end-to-end keystore fixtures, key-database answers from the tests'
# stand-in tool on its fixtures, payload blocks from the launcher's own
# builder, and short texts for the other readers. New keys every run; the
# seeds stay small (a few kilobytes each). A new target gets its seeds here.
set -euo pipefail
cd "$(dirname "$0")/../.."
corpus=tests/fuzz/corpus
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
targets=(cert_file csr properties palette date wildcard keytool_listing kdb_listing payload reader_differential
         csr_differential)
rm -rf "$corpus"
for t in "${targets[@]}"; do mkdir -p "$corpus/$t"; done

# Certificates and requests.
g++ -std=c++20 -O1 -I. tests/fuzz/make_seeds.cpp tests/support/cert_factory.cpp -lcrypto -o "$tmp/make_seeds"
"$tmp/make_seeds" "$corpus"
# The differential target reads bare DER certificates: the certificate seeds
# in that form.
for f in "$corpus"/cert_file/*.der; do cp "$f" "$corpus/reader_differential/"; done
for f in "$corpus"/cert_file/*.pem; do
  openssl x509 -in "$f" -outform DER -out "$corpus/reader_differential/$(basename "$f" .pem).der"
done
# The request differential reads request files, as the request reader does.
for f in "$corpus"/csr/*; do cp "$f" "$corpus/csr_differential/"; done

# Keystore listings, asked for as the reader asks.
stores=tests/e2e/fixtures/keystores
listing() { # listing STORE PASSWORD SEED
  VANTREL_STOREPASS=$2 keytool -J-Duser.language=en -list -rfc -keystore "$stores/$1" \
    -storepass:env VANTREL_STOREPASS >"$corpus/keytool_listing/$3" 2>/dev/null
}
listing app.jks changeit app_jks.txt
listing keys.jceks s3cret-jceks secret_key_jceks.txt
listing empty.p12 s3cret-p12 empty_p12.txt
listing odd.p12 s3cret-p12 odd_aliases_p12.txt
listing weak.jks changeit weak_jks.txt

# Key-database answers: database, certificate and request listings, one
# exported certificate and one exported request, separated by NUL bytes.
databases=tests/e2e/fixtures/kdb
kdb_tool() { bash tests/support/kdb_tool_stand_in.sh -locale en "$@"; }
answers() { # answers DATABASE CERT_LABEL REQUEST_LABEL SEED
  local db=$databases/$1
  {
    kdb_tool -keydb -list -db "$db" -pw S3cret-kdb
    printf '\0'
    kdb_tool -cert -list -db "$db" -pw S3cret-kdb
    printf '\0'
    kdb_tool -certreq -list -db "$db" -pw S3cret-kdb
    printf '\0'
    if [ -n "$2" ]; then
      kdb_tool -cert -extract -db "$db" -pw S3cret-kdb -label "$2" -format ascii -file "$tmp/$4.cert"
      cat "$tmp/$4.cert"
    fi
    printf '\0'
    if [ -n "$3" ]; then
      kdb_tool -certreq -extract -db "$db" -pw S3cret-kdb -label "$3" -target "$tmp/$4.request"
      cat "$tmp/$4.request"
    fi
  } >"$corpus/kdb_listing/$4"
}
answers keys.kdb "Fixture KDB Root" "new web" full.bin
answers expired.kdb "" "" expired_password.bin
answers forever.kdb "" "" password_never_expires.bin
answers odd.kdb "" "" odd_expiry.bin
answers empty.kdb "" "new web" requests_only.bin

# Payload blocks.
gcc -std=c11 -D_GNU_SOURCE -O1 launcher/tools/payload_pack.c -o "$tmp/payload_pack"
printf '#!/bin/sh\necho main\n' >"$tmp/main"
printf 'three levels down\n' >"$tmp/deep"
: >"$tmp/empty"
printf 'first\n' >"$tmp/first"
printf 'second\n' >"$tmp/second"
"$tmp/payload_pack" "$corpus/payload/entries.bin" x:main.bin="$tmp/main" f:data/a/b/c/deep.txt="$tmp/deep" \
  f:empty.txt="$tmp/empty" l:link=data/a f:dup.txt="$tmp/first" f:dup.txt="$tmp/second" \
  f:swap="$tmp/first" l:swap=dup.txt
"$tmp/payload_pack" "$corpus/payload/link_then_file.bin" x:main.bin="$tmp/main" l:lib/libx.so=libx.so.1 \
  f:lib/libx.so.1="$tmp/first" l:tool=lib f:tool="$tmp/second"
"$tmp/payload_pack" "$corpus/payload/no_entries.bin"

# Texts: the properties and palette files as the README describes them, the
# --date forms, wildcard patterns for the target's tree.
seed() { printf '%b' "$3" >"$corpus/$1/$2"; }
seed properties all_keys.properties '# comment\n; other comment\nMIN_RSA_KEY_SIZE=3072\nCMD_RSA_KEY_SIZE = 4096\nU_FLD_TARGET_ANA_CER=/srv/out\nDEFAULT_KEYSTORE_PASSWORD=s3cret\n'
seed properties rejected_values.properties 'min_rsa_key_size=1024\r\nCMD_RSA_KEY_SIZE=+99999999999\nU_FLD_TARGET_ANA_CER=  \njunk line\n=\n'
seed palette escapes.py "blue01 = '\\\\033[94m'\ncyan01 = '\\\\x1b[96m'\ngreen01 = \"\\\\e[92m\"\nred01 = '\\\\033[91m'\nred04 = '\\\\033[31m'\nyellow01 = '\\\\033[93m'\nendcolor = '\\\\033[0m'\n"
seed palette class_layout.py "class bcolors:\n    blue01 = '\\\\033[1;34m'\n    cyan01 = ''\n    green01 = '\\\\\\\\'\n    red01 = '\\\\07'\n    red04 = '\\\\x1'\n    yellow01 = 'x'\n    endcolor = '\\\\033[0m'\n"
seed date calendar.txt '2026-12-31'
seed date calendar_short.txt ' 2030-2-9 '
seed date leap_day.txt '2028-02-29'
seed date days_ahead.txt '+180'
seed date days_back.txt '-30'
seed date far.txt '+3650000'
seed wildcard star.txt '*.pem'
seed wildcard any_depth.txt '**/*.pem'
seed wildcard trailing_any_depth.txt 'certs/**'
seed wildcard classes.txt '[a-c]*.[!t]*'
seed wildcard question.txt 'c?rts/*/?.pem'
seed wildcard links.txt 'loop/**/up/*'
seed wildcard literal.txt 'deep/1/*/3/leaf.cer'
echo "seeds written to $corpus:"
du -sh "$corpus"/*
