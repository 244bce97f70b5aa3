#!/usr/bin/env bash
# Test stand-in for the key-database command-line tool that reads CMS key
# databases (.kdb). Tests put it on PATH as runmqakm, runmqckm,
# gsk8capicmd_64, gsk8capicmd, gsk7cmd or GSKCapiCmd; it behaves the same
# under every name.
#
# Accepted argument vector (anything else: message on stderr, exit 2):
#   TOOL -locale en OBJECT ACTION -db DBFILE PASSWORDPART [EXTRA...]
#     OBJECT ACTION: -keydb -list | -cert -list | -cert -extract
#                    | -certreq -list | -certreq -extract
#     PASSWORDPART:  -pw PASSWORD, or one word equal to -stashed in any case
#     EXTRA:         -cert -extract:    -label LABEL -format ascii -file OUTFILE
#                    -certreq -extract: -label LABEL -target OUTFILE
#                    list operations:   nothing
#
# DBFILE is a text fixture, one "key=value" per line. Blank lines and lines
# starting with '#' are ignored; leading/trailing blanks and a trailing CR
# are dropped. No trailing comments: the value is everything after the
# first '='.
#   password=TEXT        required, exactly once
#   format=TEXT          optional, at most once (-keydb -list: "KDB file format")
#   expiry=TEXT          optional, at most once; "never" = does not expire,
#                        any other text is printed as the expiry time
#   cert=M|LABEL|PEM     M: '!' trusted, '-' personal, '*' default,
#                        '#' secret key (PEM empty); PEM path relative to
#                        the folder of DBFILE; listed in file order
#   req=LABEL|PEM        certificate request; PEM path as for cert=
#   fail-export=LABEL    extracting LABEL (cert or request) fails; repeatable
# A malformed fixture gives exit 3, so fixture mistakes are not mistaken
# for the tool's own failures (exit 1).
#
# Stash: with the stash word the password is the first line (trimmed) of
# DBFILE with its extension replaced by .sth (keys.kdb -> keys.sth).
#
# Environment:
#   KDB_STAND_IN_LOG    file to which every call appends one line: the name
#                       the stand-in was called by, then each argument,
#                       TAB-separated
#   KDB_STAND_IN_SLEEP  seconds to sleep before answering (interruptible)

set -u

readonly BANNER='5724-H72 (C) Copyright IBM Corp. 1994, 2024.'
prog=${0##*/}

usage_error() {
  printf '%s: invalid arguments: %s\n' "$prog" "$1" >&2
  exit 2
}
fail() {
  printf 'Error: %s\n' "$1" >&2
  exit 1
}
fixture_error() {
  printf '%s stand-in: %s\n' "$prog" "$1" >&2
  exit 3
}
trim() {
  local s=$1
  s=${s#"${s%%[![:space:]]*}"}
  s=${s%"${s##*[![:space:]]}"}
  printf '%s' "$s"
}
lower() { printf '%s' "$1" | tr '[:upper:]' '[:lower:]'; }

# --- log the call -----------------------------------------------------------
if [[ -n ${KDB_STAND_IN_LOG:-} ]]; then
  line=$prog
  for a in "$@"; do line+=$'\t'"$a"; done
  { printf '%s\n' "$line" >>"$KDB_STAND_IN_LOG"; } 2>/dev/null ||
    fixture_error "cannot append to KDB_STAND_IN_LOG=$KDB_STAND_IN_LOG"
fi

# --- optional delay (killable: the sleeper holds none of our pipes) ---------
if [[ -n ${KDB_STAND_IN_SLEEP:-} ]]; then
  [[ $KDB_STAND_IN_SLEEP =~ ^[0-9]+([.][0-9]+)?$ ]] ||
    fixture_error "KDB_STAND_IN_SLEEP is not a number: $KDB_STAND_IN_SLEEP"
  # shellcheck disable=SC2217  # no pipes of ours in the sleeper
  sleep "$KDB_STAND_IN_SLEEP" </dev/null >/dev/null 2>&1 &
  sleeper=$!
  for sig in INT TERM HUP; do
    # On a signal: stop the sleeper, then die by that same signal.
    # shellcheck disable=SC2064  # sleeper and sig are meant to expand now
    trap "kill $sleeper 2>/dev/null; trap - $sig; kill -$sig \$\$" "$sig"
  done
  wait "$sleeper"
  trap - INT TERM HUP
fi

# --- argument vector ----------------------------------------------------------
args=("$@")
n=${#args[@]}
if (( n < 2 )) || [[ ${args[0]} != -locale || ${args[1]} != en ]]; then
  usage_error "expected '-locale en' first"
fi
(( n >= 4 )) || usage_error "missing object and action"
op="${args[2]} ${args[3]}"
case $op in
  '-keydb -list' | '-cert -list' | '-cert -extract' | '-certreq -list' | '-certreq -extract') ;;
  *) usage_error "unsupported object/action: $op" ;;
esac
if (( n < 6 )) || [[ ${args[4]} != -db ]]; then
  usage_error "expected '-db DBFILE' after the action"
fi
db=${args[5]}
(( n >= 7 )) || usage_error "missing password ('-pw PASSWORD' or '-stashed')"
given_pw=
stashed=0
if [[ ${args[6]} == -pw ]]; then
  (( n >= 8 )) || usage_error "'-pw' without a password"
  given_pw=${args[7]}
  i=8
elif [[ $(lower "${args[6]}") == -stashed ]]; then
  stashed=1
  i=7
else
  usage_error "expected '-pw PASSWORD' or '-stashed' after the database, got '${args[6]}'"
fi
extra=("${args[@]:i}")
label=
outfile=
case $op in
  '-cert -extract')
    [[ ${#extra[@]} -eq 6 && ${extra[0]} == -label && ${extra[2]} == -format &&
       ${extra[3]} == ascii && ${extra[4]} == -file ]] ||
      usage_error "expected '-label LABEL -format ascii -file OUTFILE' after the password"
    label=${extra[1]}
    outfile=${extra[5]}
    ;;
  '-certreq -extract')
    [[ ${#extra[@]} -eq 4 && ${extra[0]} == -label && ${extra[2]} == -target ]] ||
      usage_error "expected '-label LABEL -target OUTFILE' after the password"
    label=${extra[1]}
    outfile=${extra[3]}
    ;;
  *)
    (( ${#extra[@]} == 0 )) || usage_error "unexpected arguments after the password: ${extra[*]}"
    ;;
esac

# --- read the database ----------------------------------------------------------
[[ -f $db && -r $db ]] || fail "The database file '$db' could not be opened."
dbdir=$(dirname -- "$db")

pw_set=0 format_set=0 expiry_set=0
db_pw='' format='' expiry=''
cert_marks=() cert_labels=() cert_files=()
req_labels=() req_files=()
fail_labels=()
lineno=0
while IFS= read -r raw || [[ -n $raw ]]; do
  lineno=$((lineno + 1))
  raw=${raw%$'\r'}
  entry=$(trim "$raw")
  [[ -z $entry || $entry == '#'* ]] && continue
  [[ $entry == *=* ]] || fixture_error "$db:$lineno: not key=value: $raw"
  key=${entry%%=*}
  value=${entry#*=}
  case $key in
    password)
      (( pw_set == 0 )) || fixture_error "$db:$lineno: second password="
      pw_set=1 db_pw=$value ;;
    format)
      (( format_set == 0 )) || fixture_error "$db:$lineno: second format="
      format_set=1 format=$value ;;
    expiry)
      (( expiry_set == 0 )) || fixture_error "$db:$lineno: second expiry="
      expiry_set=1 expiry=$value ;;
    cert)
      [[ $value == ?'|'*'|'* ]] || fixture_error "$db:$lineno: expected cert=M|LABEL|PEM"
      mark=${value:0:1}
      rest=${value:2}
      clabel=${rest%%|*}
      cfile=${rest#*|}
      [[ -n $clabel ]] || fixture_error "$db:$lineno: empty label"
      case $mark in
        '!' | '-' | '*') [[ -n $cfile ]] || fixture_error "$db:$lineno: '$mark' entry needs a PEM file" ;;
        '#') [[ -z $cfile ]] || fixture_error "$db:$lineno: '#' entry takes no PEM file" ;;
        *) fixture_error "$db:$lineno: unknown marker '$mark'" ;;
      esac
      cert_marks+=("$mark") cert_labels+=("$clabel") cert_files+=("$cfile") ;;
    req)
      [[ $value == *'|'* ]] || fixture_error "$db:$lineno: expected req=LABEL|PEM"
      rlabel=${value%%|*}
      rfile=${value#*|}
      [[ -n $rlabel && -n $rfile ]] || fixture_error "$db:$lineno: empty request label or file"
      req_labels+=("$rlabel") req_files+=("$rfile") ;;
    fail-export)
      [[ -n $value ]] || fixture_error "$db:$lineno: empty fail-export="
      fail_labels+=("$value") ;;
    *) fixture_error "$db:$lineno: unknown key '$key'" ;;
  esac
done <"$db"
(( pw_set )) || fixture_error "$db: no password= line"

# --- password -------------------------------------------------------------------
if (( stashed )); then
  base=${db##*/}
  stem=$base
  [[ $base == ?*.* ]] && stem=${base%.*}
  stash=$dbdir/$stem.sth
  [[ $db == */* ]] || stash=$stem.sth
  [[ -f $stash && -r $stash ]] || fail "The stash file '$stash' could not be opened."
  IFS= read -r stash_line <"$stash" || [[ -n ${stash_line:-} ]] || stash_line=
  stash_line=$(trim "${stash_line%$'\r'}")
  [[ $stash_line == "$db_pw" ]] || fail "The stashed database password is not correct."
else
  [[ $given_pw == "$db_pw" ]] || fail "The database password is not correct."
fi

# --- operations -----------------------------------------------------------------
is_failing() {
  local f
  for f in ${fail_labels[@]+"${fail_labels[@]}"}; do [[ $f == "$1" ]] && return 0; done
  return 1
}
# Copies PEM (relative to the database folder) to the new file outfile.
export_pem() {
  local pem=$1
  [[ $pem == /* ]] || pem=$dbdir/$pem
  [[ -f $pem && -r $pem ]] || fixture_error "PEM file '$pem' of label '$label' is missing"
  is_failing "$label" && fail "The export of '$label' failed."
  [[ -e $outfile ]] && fail "The file '$outfile' already exists."
  (set -C; cat -- "$pem" >"$outfile") 2>/dev/null || fail "The file '$outfile' could not be written."
  exit 0
}

case $op in
  '-keydb -list')
    printf '%s\n' "$BANNER"
    printf 'Database: %s\n' "$db"
    (( format_set )) && printf 'KDB file format: %s\n' "$format"
    if (( expiry_set )); then
      if [[ $expiry == never ]]; then
        printf 'KDB password does not expire.\n'
      else
        printf 'KDB password expiry time: %s\n' "$expiry"
      fi
    fi
    printf 'Number of certificates: %d\n' "${#cert_labels[@]}"
    ;;
  '-cert -list')
    if (( ${#cert_labels[@]} == 0 )); then
      printf 'No certificates were found.\n'
    else
      printf 'Certificates found\n'
      for k in "${!cert_labels[@]}"; do
        printf '%s  %s\n' "${cert_marks[k]}" "${cert_labels[k]}"
      done
    fi
    ;;
  '-cert -extract')
    for k in ${cert_labels[@]+"${!cert_labels[@]}"}; do
      [[ ${cert_labels[k]} == "$label" && -n ${cert_files[k]} ]] && export_pem "${cert_files[k]}"
    done
    fail "The label '$label' does not exist."
    ;;
  '-certreq -list')
    printf '%s\n' "$BANNER"
    if (( ${#req_labels[@]} == 0 )); then
      printf 'No certificate requests were found\n'
    else
      printf 'Certificates requests found\n'
      for k in "${!req_labels[@]}"; do printf '%s\n' "${req_labels[k]}"; done
    fi
    ;;
  '-certreq -extract')
    for k in ${req_labels[@]+"${!req_labels[@]}"}; do
      [[ ${req_labels[k]} == "$label" ]] && export_pem "${req_files[k]}"
    done
    fail "The label '$label' does not exist."
    ;;
esac
exit 0
