#!/usr/bin/env python3
"""Password guesses per second against the session login, over HTTP/1.1 and HTTP/2.

Run inside scripts/serve.sh with a login (HOST_URL is https, e.g. --login-as USER:PASS): for
SECONDS each, wrong passwords are posted to /cgi-bin/login
  - over HTTP/2 by h2load (nghttp2-client), CONNECTIONS connections x STREAMS streams, from
    127.0.0.1 (h2load cannot choose its address);
  - over HTTP/1.1 by CONNECTIONS threads that each keep a TLS connection, from 127.0.0.3, so
    that the guessing limit starts afresh for it.
Prints, per protocol, the answers per second and how many of them were checks of a password
(401), refusals by the guessing limit (429) and by the web server's cap on programs in flight
(503). A figure, not a verdict: nothing here passes or fails.

  guess_rate.py USER:PASS [CONNECTIONS] [SECONDS] [STREAMS]
"""
import collections
import http.client
import json
import os
import platform
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from urllib.parse import urlsplit


def http1(url, body, connections, seconds, source):
    parts = urlsplit(url)
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    headers = {"Content-Type": "application/json"}
    deadline = time.monotonic() + seconds
    counts = collections.Counter()
    lock = threading.Lock()

    def worker():
        connection = None
        while time.monotonic() < deadline:
            try:
                if connection is None:
                    connection = http.client.HTTPSConnection(parts.hostname, parts.port, context=context,
                                                             timeout=30, source_address=(source, 0))
                connection.request("POST", "/cgi-bin/login", body=body, headers=headers)
                response = connection.getresponse()
                response.read()
                status = response.status
                # A refusal before the body was read ends the connection.
                if response.getheader("Connection", "").lower() == "close":
                    connection.close()
                    connection = None
            except (OSError, http.client.HTTPException):
                status = "error"
                connection = None
            with lock:
                counts[status] += 1

    threads = [threading.Thread(target=worker) for _ in range(connections)]
    start = time.monotonic()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return counts, time.monotonic() - start


def http2(url, body, connections, streams, seconds):
    with tempfile.TemporaryDirectory() as work:
        body_file = os.path.join(work, "body")
        log_file = os.path.join(work, "log")
        with open(body_file, "w") as out:
            out.write(body)
        start = time.monotonic()
        subprocess.run(["h2load", "-D", str(int(seconds)), "-c", str(connections), "-m", str(streams),
                        "-d", body_file, "-H", "Content-Type: application/json",
                        "--log-file=" + log_file, url + "cgi-bin/login"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        elapsed = time.monotonic() - start
        counts = collections.Counter()
        with open(log_file) as log:
            for line in log:
                fields = line.split("\t")
                if len(fields) > 1:
                    status = int(fields[1])
                    counts[status if status > 0 else "error"] += 1
    return counts, elapsed


def report(name, counts, elapsed):
    answered = sum(n for status, n in counts.items() if status != "error")
    print(f"{name}: {answered / elapsed:.1f} answers/s over {elapsed:.1f} s; "
          f"checked (401) {counts[401]} = {counts[401] / elapsed:.2f}/s, found (200) {counts[200]}, "
          f"refused by the limit (429) {counts[429]}, by the cap (503) {counts[503]}, "
          f"not answered {counts['error']}")


def main():
    if len(sys.argv) < 2 or not os.environ.get("HOST_URL", "").startswith("https://"):
        sys.exit(__doc__)
    user, password = sys.argv[1].split(":", 1)
    connections = int(sys.argv[2]) if len(sys.argv) > 2 else 16
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 20
    streams = int(sys.argv[4]) if len(sys.argv) > 4 else 100
    url = os.environ["HOST_URL"]
    body = json.dumps({"name": user, "password": password + "-wrong"})
    cpu = ""
    try:
        with open("/proc/cpuinfo") as info:
            cpu = next(line.split(":", 1)[1].strip() for line in info if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    print(f"machine: {platform.machine()}, {os.cpu_count()} cores, {cpu}")
    report(f"HTTP/2, {connections} connections x {streams} streams",
           *http2(url, body, connections, streams, seconds))
    report(f"HTTP/1.1, {connections} connections", *http1(url, body, connections, seconds, "127.0.0.3"))


main()
