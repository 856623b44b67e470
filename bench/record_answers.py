#!/usr/bin/env python3
"""Usage: bench/record_answers.py <fablor binary> <out file>. Records the answers of the main public routes of a fablor binary (for
comparing two builds byte for byte, time-dependent members masked)."""
import base64, hashlib, hmac, json, os, re, socket, subprocess, sys, tempfile, time, urllib.request

binary, out = sys.argv[1], sys.argv[2]
secret = "0123456789abcdef0123456789abcdef"
port = 20000 + os.getpid() % 20000
d = tempfile.mkdtemp()
os.makedirs(d + "/config"); os.makedirs(d + "/data")
open(d + "/config/config.yaml", "w").write(
    f"server:\n  port: {port}\n  mode: release\ndatabase:\n  driver: sqlite\n  dsn: data/kelpo.db\n"
    f"jwt:\n  secret: \"{secret}\"\ncron:\n  enabled: false\n")
env = dict(os.environ, BLOG_ADMIN_PASS="admin-pass-1", BLOG_HOME=d, TZ="UTC")
p = subprocess.Popen([binary], cwd=d, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
def b64(b): return base64.urlsafe_b64encode(b).rstrip(b"=").decode()
now = int(time.time())
payload = {"sub": 1, "typ": "access", "iss": "fablor", "aud": ["fablor-admin"], "exp": now + 3600, "iat": now, "jti": "00"}
inp = b64(b'{"alg":"HS256","typ":"JWT"}') + "." + b64(json.dumps(payload, separators=(",", ":")).encode())
tok = inp + "." + b64(hmac.new(secret.encode(), inp.encode(), hashlib.sha256).digest())
base = f"http://127.0.0.1:{port}"
for _ in range(100):
    try:
        urllib.request.urlopen(base + "/api/v1/health"); break
    except Exception: time.sleep(0.1)
def call(method, path, body=None, auth=True):
    req = urllib.request.Request(base + path, method=method, data=json.dumps(body).encode() if body is not None else None)
    if auth: req.add_header("Authorization", "Bearer " + tok)
    req.add_header("Content-Type", "application/json")
    try:
        r = urllib.request.urlopen(req); return r.status, r.read().decode(), dict(r.headers)
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode(), dict(e.headers)
cat = json.loads(call("POST", "/api/v1/admin/categories", {"name": "随笔", "slug": "notes"})[1])["data"]["id"]
tag = json.loads(call("POST", "/api/v1/admin/tags", {"name": "C++", "slug": "cpp"})[1])["data"]["id"]
ser = json.loads(call("POST", "/api/v1/admin/series", {"name": "入门", "slug": "intro"})[1])["data"]["id"]
for i in range(5):
    call("POST", "/api/v1/admin/posts", {"title": f"第{i}篇 服务器", "slug": f"p{i}", "content_md": f"# 标题{i}\n\n正文 **加粗** server {i}\n\n## 小节\n\n```cpp\nint x;\n```",
        "status": "published", "category_id": cat, "tag_ids": [tag], "series_id": ser, "series_order": i, "is_top": i == 2,
        "published_at": f"2026-0{i+1}-01T08:00:00Z"})
routes = ["/api/v1/site", "/api/v1/posts", "/api/v1/posts?page=2&page_size=2", "/api/v1/posts/top", "/api/v1/posts/p1",
          "/api/v1/posts/p4", "/api/v1/search?q=服务", "/api/v1/search?q=erve", "/api/v1/categories", "/api/v1/tags",
          "/api/v1/series", "/api/v1/series/intro", "/api/v1/posts?category=notes", "/api/v1/posts?tag=cpp&sort=popular",
          "/api/v1/posts/nope", "/api/v1/nope", "/rss.xml", "/sitemap.xml", "/robots.txt", "/api/v1/admin/posts", "/api/v1/admin/posts/1"]
with open(out, "w") as f:
    for r in routes:
        auth = "/admin/" in r
        st, body, hdr = call("GET", urllib.parse.quote(r, safe="/?=&"), auth=auth)
        body = re.sub(r'"request_id":"[^"]*"', '"request_id":"X"', body)
        body = re.sub(r'"(created_at|updated_at|time)":"[^"]*"', r'"\1":"T"', body)
        body = re.sub(r'<(lastBuildDate|pubDate|lastmod)>[^<]*<', r'<\1>T<', body)
        body = re.sub(r'"view_count":\d+', '"view_count":N', body)
        keep = {k: v for k, v in hdr.items() if k.lower() in ("content-type", "content-security-policy", "cache-control")}
        f.write(f"== {r} {st} {json.dumps(keep, sort_keys=True)}\n{body}\n")
p.terminate(); p.wait()
