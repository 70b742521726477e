#!/bin/bash
# A throwaway PostgreSQL cluster for the seal server's tests, started once
# for all of them (a ctest fixture):
#   postgres_cluster.sh start STATE   initdb (no fsync), start on a free
#                                     loopback port, write STATE/url and
#                                     STATE/password (host logins need it)
#   postgres_cluster.sh newdb STATE NAME   an empty database, its URL printed
#   postgres_cluster.sh stop STATE    stop the cluster and remove its files
# As root the cluster runs as the user postgres. Without PostgreSQL's
# programs `start` writes nothing and succeeds, so the tests skip their
# PostgreSQL cases, unless CI=true, where it fails.
set -u
action=$1
state=$2
bin=${VELUMAR_PG_BIN:-/usr/lib/postgresql/15/bin}

as_owner() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case $action in
start)
  rm -rf "$state"
  mkdir -p "$state"
  if [ ! -x "$bin/initdb" ]; then
    echo "postgres_cluster: no $bin/initdb" >&2
    [ "${CI:-}" = true ] && exit 1
    exit 0
  fi
  cluster=$(mktemp -d /tmp/velumar-pg.XXXXXX)
  chmod 755 "$cluster"
  echo "$cluster" > "$state/cluster"
  password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  printf '%s\n' "$password" > "$cluster/pwfile"
  [ "$(id -u)" = 0 ] && chown -R postgres "$cluster"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  if ! as_owner "$bin/initdb" -D "$cluster/data" -U velumar --pwfile="$cluster/pwfile" \
        --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C --no-sync \
        > "$state/initdb.log" 2>&1; then
    cat "$state/initdb.log" >&2
    exit 1
  fi
  if ! as_owner "$bin/pg_ctl" -D "$cluster/data" -l "$cluster/server.log" -w -t 60 \
        -o "-F -p $port -k $cluster -c listen_addresses=127.0.0.1 -c max_connections=100" \
        start > "$state/start.log" 2>&1; then
    cat "$state/start.log" "$cluster/server.log" >&2
    exit 1
  fi
  printf '%s\n' "$password" > "$state/password"
  chmod 600 "$state/password"
  echo "$port" > "$state/port"
  echo "postgresql://velumar@127.0.0.1:$port/postgres" > "$state/url"
  ;;
newdb)
  name=$3
  cluster=$(cat "$state/cluster")
  port=$(cat "$state/port")
  as_owner "$bin/../bin/createdb" -h "$cluster" -p "$port" -U velumar "$name" >&2 || exit 1
  echo "postgresql://velumar@127.0.0.1:$port/$name"
  ;;
stop)
  if [ -f "$state/cluster" ]; then
    cluster=$(cat "$state/cluster")
    as_owner "$bin/pg_ctl" -D "$cluster/data" -m immediate -w stop > /dev/null 2>&1
    rm -rf "$cluster"
  fi
  rm -rf "$state"
  ;;
esac
