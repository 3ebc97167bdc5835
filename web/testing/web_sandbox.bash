# A sandbox for the web page, sourced by scripts/web-demo and the browser
# test: accounts with passwords, a repository with several versions of a
# small tree for alice (one file deleted), and the task record's folder.
#
#   web_sandbox_create BIN_DIR SANDBOX
#
# BIN_DIR holds vesk; SANDBOX is an empty folder that becomes TESSARINE_ROOT
# (exported). Originals of every committed version are kept under
# SANDBOX/versions/<name>.<n> for comparisons. Log-ins:
#   alice / alice-password   (her home view)
#   bob   / bob-password     (no view of his own)
#   admin / admin-password   (member of "administrators": every view)

WEB_SANDBOX_USERS=("alice:alice-password" "bob:bob-password" "admin:admin-password")

web_sandbox_create() {
  local bin=$1 sandbox=$2
  export TESSARINE_ROOT=$sandbox
  mkdir -p "$sandbox"/{etc/orva/share-keys,tmp,var/run,var/log,volume,src,versions}
  mkdir -p "$sandbox/home/alice/Tessarine/@eaDir" "$sandbox/home/bob" "$sandbox/home/admin"
  cat >"$sandbox/etc/passwd" <<PASSWD
alice:x:1001:1001:Alice:$sandbox/home/alice:/bin/sh
bob:x:1002:1002:Bob:$sandbox/home/bob:/bin/sh
admin:x:1003:1003:Admin:$sandbox/home/admin:/bin/sh
PASSWD
  printf 'administrators:x:101:admin\nalice:x:1001:\nbob:x:1002:\nadmin:x:1003:\n' >"$sandbox/etc/group"
  : >"$sandbox/etc/shadow"
  local entry
  for entry in "${WEB_SANDBOX_USERS[@]}"; do
    printf '%s:%s:19000:0:99999:7:::\n' "${entry%%:*}" "$(openssl passwd -6 "${entry#*:}")" >>"$sandbox/etc/shadow"
  done
  chmod 600 "$sandbox/etc/shadow"
  : >"$sandbox/etc/orva/shares.conf"

  "$bin/vesk" repo init --volume "$sandbox/volume" >/dev/null
  "$bin/vesk" repo add-user alice >/dev/null
  local src=$sandbox/src v
  mkdir -p "$src/docs/drafts" "$src/photos"
  for v in 1 2 3; do
    printf 'Report, revision %s.\n' "$v" >"$src/docs/report.txt"
    head -c $((20000 + v * 1000)) /dev/urandom >"$src/docs/data.bin"
    printf 'draft %s\n' "$v" >"$src/docs/drafts/idea.txt"
    printf 'holiday picture, take %s\n' "$v" >"$src/photos/beach.jpg"
    touch -d "2024-0$v-01 12:00" "$src/docs/report.txt" "$src/docs/data.bin" "$src/docs/drafts/idea.txt" \
      "$src/photos/beach.jpg"
    cp -a "$src/docs" "$sandbox/versions/docs.$v"
    cp -a "$src/photos" "$sandbox/versions/photos.$v"
    "$bin/vesk" repo commit alice "$src/docs" /docs >/dev/null
    "$bin/vesk" repo commit alice "$src/photos" /photos >/dev/null
  done
  "$bin/vesk" repo delete alice /docs/drafts/idea.txt >/dev/null
}
