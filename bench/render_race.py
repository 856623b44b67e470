#!/usr/bin/env python3
"""Usage: bench/render_race.py <fablor binary>. Saves a pathological post and, meanwhile, a 2-byte one; prints both latencies."""
import base64, hashlib, hmac, json, os, subprocess, sys, tempfile, threading, time, urllib.request
binary = sys.argv[1]
secret = "0123456789abcdef0123456789abcdef"; port = 21000 + os.getpid() % 9000
d = tempfile.mkdtemp(); os.makedirs(d + "/config"); os.makedirs(d + "/data")
open(d + "/config/config.yaml", "w").write(f"server:\n  port: {port}\n  mode: release\ndatabase:\n  driver: sqlite\n  dsn: data/kelpo.db\njwt:\n  secret: \"{secret}\"\ncron:\n  enabled: false\n")
p = subprocess.Popen([binary], cwd=d, env=dict(os.environ, BLOG_ADMIN_PASS="pw-123456", BLOG_HOME=d), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
b64 = lambda b: base64.urlsafe_b64encode(b).rstrip(b"=").decode()
now = int(time.time())
inp = b64(b'{"alg":"HS256","typ":"JWT"}') + "." + b64(json.dumps({"sub": 1, "typ": "access", "iss": "fablor", "aud": ["fablor-admin"], "exp": now + 3600, "iat": now, "jti": "0"}).encode())
tok = inp + "." + b64(hmac.new(secret.encode(), inp.encode(), hashlib.sha256).digest())
base = f"http://127.0.0.1:{port}"
for _ in range(100):
    try: urllib.request.urlopen(base + "/api/v1/health"); break
    except Exception: time.sleep(0.1)
def save(md, out, key):
    t0 = time.time()
    req = urllib.request.Request(base + "/api/v1/admin/posts", method="POST", data=json.dumps({"title": key, "content_md": md}).encode(),
                                 headers={"Authorization": "Bearer " + tok, "Content-Type": "application/json"})
    try: st = urllib.request.urlopen(req, timeout=900).status
    except urllib.error.HTTPError as e: st = e.code
    out[key] = (st, round(time.time() - t0, 3))
res = {}
for name, big in [("quotes 600KB", "\"'" * 300000), ("<<a> 1.8MB", "<<a>" * 450000)]:
    t = threading.Thread(target=save, args=(big, res, name)); t.start(); time.sleep(0.2)
    save("hi", res, "2-byte during " + name); t.join()
print(json.dumps(res, ensure_ascii=False, indent=1))
p.terminate(); p.wait()
