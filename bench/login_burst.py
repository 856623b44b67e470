"""Login burst against a local server; see bench/login.sh.

Each of ADDRS client addresses sends five logins (the default allowance) with
the right password, CONC at a time. A separate process (so the login threads
cannot delay it) asks /api/v1/health in a loop over one keep-alive connection
and records each round trip; a first run of the same length without logins
gives the machine's baseline.
"""
import http.client
import json
import multiprocessing as mp
import sys
import time
from concurrent.futures import ThreadPoolExecutor

port, addrs, conc, user, password = (int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]),
                                     sys.argv[4], sys.argv[5])
body = json.dumps({"username": user, "password": password})


def login(i):
    ip = f"10.{i // 65536 % 256}.{i // 256 % 256}.{i % 256 + 1}"
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    c.request("POST", "/api/v1/admin/auth/login", body,
              {"Content-Type": "application/json", "X-Forwarded-For": ip})
    r = c.getresponse()
    r.read()
    c.close()
    return r.status


def health_loop(stop, out):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    while not stop.is_set():
        t = time.perf_counter()
        c.request("GET", "/api/v1/health")
        r = c.getresponse()
        r.read()
        out.append((time.perf_counter() - t) * 1000)
        time.sleep(0.002)


def burst(jobs):
    start = time.perf_counter()
    with ThreadPoolExecutor(conc) as ex:
        statuses = list(ex.map(login, jobs))
    return statuses, time.perf_counter() - start


def pct(xs, p):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(len(xs) * p / 100))] if xs else float("nan")


def sampled(work):
    """Runs work() while another process samples health; returns its latencies."""
    stop, q = mp.Event(), mp.Queue()
    p = mp.Process(target=sampler, args=(stop, q))
    p.start()
    time.sleep(0.3)
    result = work()
    stop.set()
    xs = q.get()
    p.join()
    return result, xs


def sampler(stop, q):
    xs = []
    health_loop(stop, xs)
    q.put(xs)


jobs = [a for a in range(addrs) for _ in range(5)]
(statuses, elapsed), during = sampled(lambda: burst(jobs))
_, baseline = sampled(lambda: time.sleep(min(elapsed, 30)))
ok = statuses.count(200)
print(f"logins: {len(statuses)} sent, {ok} succeeded, others {sorted(set(statuses) - {200})}")
print(f"burst: {elapsed:.2f} s, {ok / elapsed:.1f} logins/s")
for name, xs in (("health during burst", during), ("health, no logins", baseline)):
    print(f"{name:22s} n={len(xs):5d} p50={pct(xs, 50):6.2f} ms p99={pct(xs, 99):6.2f} ms "
          f"max={max(xs) if xs else float('nan'):6.2f} ms")
