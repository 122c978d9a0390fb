#!/usr/bin/env python3
"""Password guesses per second against the web login, over parallel connections.

Run inside scripts/serve.sh with a login (HOST_URL is https): each of CONNECTIONS threads
keeps one TLS connection and sends requests with a wrong password for SECONDS, then the same
with the right one (the baseline, measured in the same run). Prints both rates, their ratio,
the answers counted and the machine. A figure, not a verdict: nothing here passes or fails.

  guess_rate.py USER:PASS [CONNECTIONS] [SECONDS]
"""
import base64
import http.client
import os
import platform
import ssl
import sys
import threading
import time
from urllib.parse import urlsplit


def hammer(url, credentials, connections, seconds):
    parts = urlsplit(url)
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    header = {"Authorization": "Basic " + base64.b64encode(credentials.encode()).decode()}
    deadline = time.monotonic() + seconds
    counts = {}
    lock = threading.Lock()

    def worker():
        connection = None
        while time.monotonic() < deadline:
            try:
                if connection is None:
                    connection = http.client.HTTPSConnection(parts.hostname, parts.port,
                                                             context=context, timeout=30)
                connection.request("GET", "/style.css", headers=header)
                response = connection.getresponse()
                response.read()
                status = response.status
                if response.getheader("Connection", "").lower() == "close":
                    connection.close()
                    connection = None
            except (OSError, http.client.HTTPException):
                status = "error"
                connection = None
            with lock:
                counts[status] = counts.get(status, 0) + 1

    threads = [threading.Thread(target=worker) for _ in range(connections)]
    start = time.monotonic()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return counts, time.monotonic() - start


def main():
    if len(sys.argv) < 2 or "HOST_URL" not in os.environ:
        sys.exit(__doc__)
    user, password = sys.argv[1].split(":", 1)
    connections = int(sys.argv[2]) if len(sys.argv) > 2 else 16
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 10
    url = os.environ["HOST_URL"]
    wrong, wrong_time = hammer(url, user + ":" + password + "-wrong", connections, seconds)
    right, right_time = hammer(url, user + ":" + password, connections, seconds)
    guesses = wrong.get(401, 0) / wrong_time
    logins = right.get(200, 0) / right_time
    cpu = ""
    try:
        with open("/proc/cpuinfo") as info:
            cpu = next(line.split(":", 1)[1].strip() for line in info if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    print(f"machine: {platform.machine()}, {os.cpu_count()} cores, {cpu}")
    print(f"connections: {connections}, {seconds:g} s each")
    print(f"wrong password: {guesses:.1f} guesses/s   answers {dict(sorted(wrong.items(), key=str))}")
    print(f"right password: {logins:.1f} requests/s (baseline)   answers {dict(sorted(right.items(), key=str))}")
    print(f"ratio: {guesses / logins if logins else float('nan'):.4f} of the baseline")


main()
