#!/usr/bin/env bash
# The sample Ansible playbook (packaging/ansible/vivuve-guard.yml) against a running
# guard: with the package and service steps skipped, it writes its policy file into the
# guard's configuration folder, and the guard then refuses that name to an ordinary
# user (nobody) without a restart, while root and other names still start. An empty
# list allows the name again.
#
# The guard runs in a private mount namespace and marks only a tmpfs of its own, so
# nothing else on the machine is asked about; given the unit, it runs with no other
# capabilities than the unit's CapabilityBoundingSet and with NoNewPrivileges, as
# systemd starts it. Needs root; says SKIPPED (exit 77) where it cannot run.
# Usage: guard_ansible_policy_test.sh GUARD PLAYBOOK [UNIT]
set -euo pipefail

guard="$(realpath "$1")"
playbook="$(realpath "$2")"
unit="${3:+$(realpath "$3")}"

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  if [[ -n "${work:-}" && -f "$work/guard.err" ]]; then
    echo "--- guard standard error:" >&2
    cat "$work/guard.err" >&2
  fi
  exit 1
}

[[ "$(uname -s)" == Linux ]] || skip "the guard is Linux only"
[[ $(id -u) -eq 0 ]] || skip "needs root (the guard runs as root, the test switches to nobody)"
for tool in ansible-playbook unshare setpriv mount umount; do
  command -v "$tool" >/dev/null || skip "$tool not found (Debian: ansible-core, util-linux, mount)"
done
id nobody >/dev/null 2>&1 || skip "no user nobody"

# Everything below runs in a mount namespace of its own: the tmpfs is seen by nobody
# else, and is gone with the namespace.
if [[ "${VIVUVE_GUARD_TEST_PRIVATE_MOUNTS:-}" != 1 ]]; then
  unshare --mount true 2>/dev/null || skip "cannot make a mount namespace here"
  exec env VIVUVE_GUARD_TEST_PRIVATE_MOUNTS=1 unshare --mount "$0" "$@"
fi
mount --make-rprivate /

nobody_uid="$(id -u nobody)"
nobody_gid="$(id -g nobody)"
work="$(mktemp -d /tmp/vivuve-guard-ansible.XXXXXX)"
guard_pid=""
cleanup() {
  if [[ -n "$guard_pid" ]]; then
    kill -TERM "$guard_pid" 2>/dev/null || true
    wait "$guard_pid" 2>/dev/null || true
  fi
  umount "$work/exec" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# nobody must reach the programs on the tmpfs below.
chmod 0755 "$work"

mkdir "$work/exec"
mount -t tmpfs -o mode=0755,size=16m vivuve-guard-test "$work/exec"
refused="$work/exec/zzvvguardansible"
other="$work/exec/zzvvguardother"
for program in "$refused" "$other"; do
  cp /bin/true "$program"
  chmod 0755 "$program"
done

config="$work/config"
mkdir -m 0755 "$config"

# Runs a program as nobody; prints "ok" or the reason it could not start.
run_as_nobody() {
  setpriv --reuid="$nobody_uid" --regid="$nobody_gid" --clear-groups -- "$1" 2>&1 && echo ok
}
refused_to_nobody() {
  [[ "$(run_as_nobody "$1" || true)" == *"Operation not permitted"* ]]
}

# Before: both programs start as nobody (so a refusal later is the guard's, not a path
# nobody cannot reach).
for program in "$refused" "$other"; do
  out="$(run_as_nobody "$program" || true)"
  [[ "$out" == ok ]] || fail "$program does not start as nobody before the guard runs: $out"
done

guard_command=("$guard")
if [[ -n "$unit" ]]; then
  # CapabilityBoundingSet=CAP_A CAP_B ... as setpriv's -all,+a,+b.
  caps="$(sed -n 's/^CapabilityBoundingSet=//p' "$unit")"
  [[ -n "$caps" ]] || fail "$unit has no CapabilityBoundingSet"
  bounding="-all"
  for cap in $caps; do
    cap="${cap,,}"
    bounding+=",+${cap#cap_}"
  done
  grep -qx 'NoNewPrivileges=yes' "$unit" || fail "$unit does not set NoNewPrivileges=yes"
  guard_command=(setpriv --bounding-set "$bounding" --no-new-privs -- "$guard")
  echo "guard started with the unit's bounding set: $bounding"
fi
# Starts the guard (the command given) and waits until it says it is ready.
start_guard() {
  "$@" --foreground --config-dir "$config" --mark "$work/exec" \
    >"$work/guard.out" 2>"$work/guard.err" &
  guard_pid=$!
  local deadline=$((SECONDS + 30))
  until grep -q '^vivuve-guard: ready' "$work/guard.out"; do
    kill -0 "$guard_pid" 2>/dev/null || fail "the guard ended before it was ready"
    ((SECONDS < deadline)) || fail "the guard did not say it was ready within 30 s"
    sleep 0.05
  done
}
stop_guard() {
  kill -TERM "$guard_pid"
  wait "$guard_pid" || fail "the guard ended with status $? on SIGTERM"
  guard_pid=""
}
started_at="$(date +%s)"
start_guard "${guard_command[@]}"
if grep -q '^vivuve-guard: ready (fallback)' "$work/guard.out"; then
  # Without permission events the guard cannot refuse; whether that is this machine's
  # doing or the unit's, a guard with every capability tells.
  stop_guard
  start_guard "$guard"
  if ! grep -q '^vivuve-guard: ready (fallback)' "$work/guard.out"; then
    fail "with the unit's capabilities the guard gets no permission events, with all it does"
  fi
  skip "no fanotify permission events here: the guard cannot refuse an exec"
fi

# The playbook, as an administrator runs it on a host where the guard is installed and
# running. Its temporary files and settings stay in the work folder.
run_playbook() { # NAMES_JSON [MODE]
  printf '{"vivuve_guard_config_dir": "%s", "vivuve_guard_refused_names": %s, "vivuve_guard_policy_mode": "%s"}\n' \
    "$config" "$1" "${2:-enforce}" >"$work/vars.json"
  (cd "$work" && env HOME="$work" ANSIBLE_HOME="$work/ansible" \
    ANSIBLE_LOCAL_TEMP="$work/ansible/tmp" ANSIBLE_REMOTE_TEMP="$work/ansible/tmp" \
    ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 \
    ansible-playbook --connection=local -i localhost, --skip-tags package,service \
    -e ansible_python_interpreter=/usr/bin/python3 -e "@$work/vars.json" "$playbook") \
    >"$work/playbook.out" 2>&1 || {
    cat "$work/playbook.out" >&2
    fail "ansible-playbook failed"
  }
}

# The guard's records: in the journal where one listens, else on its standard error.
guard_records() {
  if [[ -S /run/systemd/journal/socket ]] && command -v journalctl >/dev/null; then
    journalctl --no-pager -q -o cat -t vivuve-guard --since "@$started_at"
  else
    cat "$work/guard.err"
  fi
}

# Tried first: in audit.d the name still starts, and each start is recorded.
run_playbook '["zzvvguardansible"]' audit
[[ "$(cat "$config/audit.d/ansible.lst")" == zzvvguardansible ]] || fail "no audit file"
deadline=$((SECONDS + 30))
until guard_records | grep -F "Would have refused" | grep -qF "$refused"; do
  out="$(run_as_nobody "$refused" || true)"
  [[ "$out" == ok ]] || fail "an audited name was refused to nobody: $out"
  ((SECONDS < deadline)) || fail "the guard recorded no audited start of $refused"
  sleep 0.05
done
echo "ok: the audited name starts as nobody and is recorded"

run_playbook '["zzvvguardansible"]'
[[ ! -e "$config/audit.d/ansible.lst" ]] || fail "the audit file stayed beside the policy file"
policy="$config/blacklist.d/ansible.lst"
[[ "$(cat "$policy")" == zzvvguardansible ]] || fail "policy file holds: $(cat "$policy")"
[[ "$(stat -c '%U %a' "$policy")" == "root 644" ]] || fail "policy file is $(stat -c '%U %a' "$policy")"

# The guard reads the new file by itself: wait for the refusal (the deadline only marks
# a failure).
deadline=$((SECONDS + 30))
until refused_to_nobody "$refused"; do
  kill -0 "$guard_pid" 2>/dev/null || fail "the guard ended"
  ((SECONDS < deadline)) || fail "nobody can still start $refused 30 s after the playbook ran"
  sleep 0.05
done
echo "ok: the playbook's name is refused to nobody"

out="$(run_as_nobody "$other" || true)"
[[ "$out" == ok ]] || fail "a name not listed is refused to nobody: $out"
"$refused" || fail "root was refused $refused"
echo "ok: another name starts as nobody, the listed one as root"

deadline=$((SECONDS + 30))
# The record names the file and the user; its wording is the guard's.
until guard_records | grep -F "$refused" | grep -Eq "(^|[^0-9])$nobody_uid([^0-9]|\$)"; do
  ((SECONDS < deadline)) || fail "the guard recorded no refusal of $refused for user $nobody_uid"
  sleep 0.05
done
echo "ok: the refusal is recorded"

# A second run changes nothing.
run_playbook '["zzvvguardansible"]'
grep -Eq 'localhost +: ok=[0-9]+ +changed=0 ' "$work/playbook.out" ||
  fail "a second run changed something: $(grep 'localhost' "$work/playbook.out" | tail -1)"
echo "ok: a second run changes nothing"

# An empty list allows the name again.
run_playbook '[]'
deadline=$((SECONDS + 30))
until [[ "$(run_as_nobody "$refused" || true)" == ok ]]; do
  kill -0 "$guard_pid" 2>/dev/null || fail "the guard ended"
  ((SECONDS < deadline)) || fail "$refused is still refused 30 s after the playbook emptied the list"
  sleep 0.05
done
echo "ok: an empty list allows the name again"
echo "PASS"
