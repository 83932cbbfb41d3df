#!/usr/bin/python3
# Runs a command beside a PostgreSQL cluster kept in a folder, as
# throwaway_cluster does beside a throwaway one: a store seeded with ten
# million attempts takes long enough to make that it is made once and
# reused. The folder gets a cluster on first use; the command finds it in
# PELLOR_LINE_OWNER and PELLOR_LINE_SOCKET; the cluster is stopped, not
# removed, when the command ends. Exits with the command's status.
#   bench/kept_cluster.py FOLDER COMMAND [ARGS...]
import glob
import os
import pwd
import signal
import subprocess
import sys
import zlib


def server_bin():
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"), key=lambda p: int(p.split("/")[4]))
    if not found:
        sys.exit("kept_cluster: no server in /usr/lib/postgresql (apt install postgresql)")
    return os.path.dirname(found[-1])


def as_server(args):
    # As root the server runs as the user postgres, as in the tests' clusters.
    return (["runuser", "-u", "postgres", "--"] if os.geteuid() == 0 else []) + args


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: kept_cluster.py FOLDER COMMAND [ARGS...]")
    folder = os.path.abspath(sys.argv[1])
    data = os.path.join(folder, "data")
    # Short: the socket's path must fit in 107 bytes.
    socket = "/tmp/pellor-kept-" + f"{zlib.crc32(folder.encode()):08x}"
    binary = server_bin()
    os.makedirs(folder, exist_ok=True)
    os.makedirs(socket, exist_ok=True)
    if os.geteuid() == 0:
        postgres = pwd.getpwnam("postgres")
        for path in (folder, socket):
            os.chown(path, postgres.pw_uid, postgres.pw_gid)
    fresh = not os.path.exists(os.path.join(data, "PG_VERSION"))
    if fresh:
        subprocess.run(as_server([f"{binary}/initdb", "-D", data, "-U", "postgres", "-E", "UTF8", "--no-locale",
                                  "--auth-local=trust", "--auth-host=reject", "--no-sync"]),
                       check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(data, "pg_hba.conf"), "w") as rules:
            rules.write("local all postgres trust\nlocal all all scram-sha-256\n")
        with open(os.path.join(data, "postgresql.conf"), "a") as settings:
            settings.write("listen_addresses = ''\nport = 5432\nfsync = off\nfull_page_writes = off\n"
                           "max_connections = 80\n")
    subprocess.run(as_server([f"{binary}/pg_ctl", "-D", data, "-l", os.path.join(folder, "server.log"), "-w",
                              "-t", "300", "-o", f"-c unix_socket_directories={socket}", "start"]),
                   check=True, stdout=subprocess.DEVNULL)
    try:
        if fresh:
            subprocess.run(["psql", "-X", "-q", "-h", socket, "-U", "postgres", "-d", "postgres", "-c",
                            "CREATE DATABASE pellor"], check=True)
        env = dict(os.environ, PELLOR_LINE_OWNER=f"host={socket} dbname=pellor user=postgres",
                   PELLOR_LINE_SOCKET=socket)
        child = subprocess.Popen(sys.argv[2:], env=env)
        for name in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(name, lambda number, _: child.send_signal(number))
        status = child.wait()
    finally:
        subprocess.run(as_server([f"{binary}/pg_ctl", "-D", data, "-m", "fast", "-w", "-t", "300", "stop"]),
                       stdout=subprocess.DEVNULL)
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
