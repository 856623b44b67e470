/*
 * Serves the installer's single web page as one constant HTML string with inline style and script,
 * so it needs nothing but this binary. On load the script asks /install/status, sends the browser
 * to "/" when that reports installed, and otherwise opens step 1, including when that request
 * fails. show() switches between the database, notice and admin steps, marks the step markers done
 * or current, clears both error lines and copies the site name into step 3. Step 3 checks its
 * fields, posts them as JSON to /install/run, and on success shows the finished view and polls
 * /api/v1/health.
 */
#include "install/page.h"

namespace fablor::install {

namespace {

// Everything the owner sees before the blog exists. It must work offline
// (no fonts, scripts or images from elsewhere) and on a phone.
constexpr std::string_view kPage = R"fablor_html(<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="robots" content="noindex">
<title>Fablor 安装向导</title>
<link rel="icon" type="image/png" href="/install/logo.png">
<style>
:root {
  --brand: #0f766e;
  --brand-strong: #115e59;
  --brand-soft: #e6f4f1;
  --ink: #0f172a;
  --text: #334155;
  --muted: #64748b;
  --line: #dbe3ea;
  --field: #f8fafc;
  --bg: #eef3f5;
  --danger: #b42318;
  --danger-soft: #fef3f2;
  --radius: 12px;
  --surface: #fff;
  --inset: #fbfdfe;
  --chosen: #f7fcfb;
  --card-edge: rgba(15, 23, 42, .06);
  --line-strong: #9fb4c3;
  --glow-a: #d7efe9;
  --glow-b: #dde7f3;
  color-scheme: light dark;
}
@media (prefers-color-scheme: dark) {
  :root {
    --brand: #2bb3a3;
    --brand-strong: #5fd0c2;
    --brand-soft: rgba(43, 179, 163, .16);
    --ink: #e8eef3;
    --text: #c5d0da;
    --muted: #93a3b3;
    --line: #2c3a47;
    --line-strong: #4a5d6e;
    --field: #111b24;
    --bg: #0b1218;
    --danger: #ff8a80;
    --danger-soft: rgba(255, 138, 128, .1);
    --surface: #15202a;
    --inset: #111b24;
    --chosen: rgba(43, 179, 163, .08);
    --card-edge: rgba(255, 255, 255, .06);
    --glow-a: rgba(43, 179, 163, .12);
    --glow-b: rgba(90, 120, 170, .12);
  }
}
*, *::before, *::after { box-sizing: border-box; }
[hidden] { display: none !important; }
html { -webkit-text-size-adjust: 100%; }
body {
  margin: 0;
  min-height: 100vh;
  color: var(--text);
  background: radial-gradient(1200px 600px at 10% -10%, var(--glow-a) 0%, transparent 60%),
              radial-gradient(900px 500px at 110% 0%, var(--glow-b) 0%, transparent 55%), var(--bg);
  font: 15px/1.65 -apple-system, BlinkMacSystemFont, "Segoe UI", "PingFang SC", "Hiragino Sans GB",
        "Microsoft YaHei", "Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei",
        "Helvetica Neue", Arial, sans-serif;
}
.shell { max-width: 680px; margin: 0 auto; padding: 40px 20px 32px; }
.brand { display: flex; align-items: center; gap: 14px; margin: 0 4px 24px; }
.brand img { width: 48px; height: 48px; border-radius: 12px; box-shadow: 0 4px 14px rgba(15, 118, 110, .25); }
.brand-name { margin: 0; font-size: 22px; line-height: 1.2; font-weight: 700; color: var(--ink); letter-spacing: .01em; }
.brand-sub { margin: 2px 0 0; font-size: 13px; color: var(--muted); }
.card {
  background: var(--surface);
  border: 1px solid var(--card-edge);
  border-radius: 18px;
  box-shadow: 0 1px 2px rgba(15, 23, 42, .04), 0 12px 32px rgba(15, 23, 42, .08);
  padding: 28px 32px 32px;
}
.steps { list-style: none; display: flex; margin: 0 0 28px; padding: 0; counter-reset: step; }
.steps li {
  flex: 1; position: relative; display: flex; flex-direction: column; align-items: center;
  text-align: center; font-size: 13px; color: var(--muted); gap: 6px;
}
.steps li::before {
  content: ""; position: absolute; top: 15px; left: -50%; right: 50%; height: 2px;
  background: var(--line); z-index: 0;
}
.steps li:first-child::before { display: none; }
.steps li.done::before, .steps li.current::before { background: var(--brand); }
.dot {
  position: relative; z-index: 1; width: 32px; height: 32px; border-radius: 50%;
  display: grid; place-items: center; font-weight: 600; font-size: 14px;
  background: var(--surface); border: 2px solid var(--line); color: var(--muted);
}
.steps li.current { color: var(--ink); font-weight: 600; }
.steps li.current .dot { border-color: var(--brand); color: var(--brand); box-shadow: 0 0 0 4px var(--brand-soft); }
.steps li.done .dot { background: var(--brand); border-color: var(--brand); color: #fff; }
.steps li.done .num { display: none; }
.steps li:not(.done) .tick { display: none; }
h2 { margin: 0 0 6px; font-size: 19px; line-height: 1.4; color: var(--ink); outline: none; }
.lead { margin: 0 0 22px; color: var(--muted); font-size: 14px; }
.choices { display: grid; grid-template-columns: 1fr 1fr; gap: 12px; margin: 0 0 18px; padding: 0; border: 0; }
.choices legend { padding: 0; margin-bottom: 8px; font-weight: 600; color: var(--ink); font-size: 14px; }
.choice {
  position: relative; display: block; padding: 14px 16px 14px 44px; border: 1.5px solid var(--line);
  border-radius: var(--radius); cursor: pointer; background: var(--surface); transition: border-color .15s, box-shadow .15s, background .15s;
}
.choice:hover { border-color: var(--line-strong); }
.choice input { position: absolute; left: 16px; top: 17px; width: 18px; height: 18px; margin: 0; accent-color: var(--brand); }
.choice strong { display: flex; align-items: center; gap: 8px; color: var(--ink); font-size: 15px; }
.choice span.desc { display: block; margin-top: 2px; color: var(--muted); font-size: 13px; line-height: 1.5; }
.choice:has(input:checked) { border-color: var(--brand); background: var(--chosen); box-shadow: 0 0 0 3px var(--brand-soft); }
.choice:has(input:focus-visible) { outline: 3px solid rgba(15, 118, 110, .45); outline-offset: 2px; }
.badge {
  display: inline-block; padding: 0 8px; border-radius: 999px; font-size: 12px; font-weight: 600;
  line-height: 20px; background: var(--brand-soft); color: var(--brand-strong);
}
.grid { display: grid; grid-template-columns: 1fr 1fr; gap: 14px 16px; }
.grid .wide { grid-column: 1 / -1; }
.field { display: flex; flex-direction: column; gap: 6px; margin: 0; }
.field > span:first-child { font-size: 14px; font-weight: 600; color: var(--ink); }
.field small { color: var(--muted); font-size: 12.5px; }
input[type=text], input[type=password], input[type=number] {
  width: 100%; height: 44px; padding: 0 12px; font: inherit; color: var(--ink);
  background: var(--field); border: 1.5px solid var(--line); border-radius: 10px;
  transition: border-color .15s, box-shadow .15s, background .15s;
}
input[type=text]:focus, input[type=password]:focus {
  outline: none; border-color: var(--brand); background: var(--surface); box-shadow: 0 0 0 3px var(--brand-soft);
}
.pw { position: relative; display: block; }
.pw input { padding-right: 64px; }
.pw button {
  position: absolute; right: 6px; top: 6px; height: 32px; padding: 0 10px; border: 0; border-radius: 8px;
  background: transparent; color: var(--brand); font: inherit; font-size: 13px; cursor: pointer;
}
.pw button:hover { background: var(--brand-soft); }
.pw button:focus-visible { outline: 2px solid var(--brand); outline-offset: 1px; }
.mysql { margin: 0 0 16px; padding: 16px; border: 1px dashed var(--line); border-radius: var(--radius); background: var(--inset); }
.hint {
  display: flex; gap: 10px; align-items: flex-start; margin: 0 0 18px; padding: 10px 14px;
  border-radius: 10px; background: var(--brand-soft); color: var(--brand-strong); font-size: 13.5px;
}
.hint::before {
  content: "i"; flex: none; width: 18px; height: 18px; margin-top: 2px; border-radius: 50%;
  display: grid; place-items: center; background: var(--brand); color: #fff; font: 700 12px/1 Georgia, serif;
}
code.block { display: inline-block; margin-top: 4px; word-break: break-all; }
code { font-family: ui-monospace, SFMono-Regular, Menlo, Consolas, monospace; font-size: .92em; padding: 1px 5px; border-radius: 5px; background: rgba(15, 118, 110, .1); }
.notice {
  max-height: 280px; overflow-y: auto; margin: 0 0 16px; padding: 16px 18px 16px 14px;
  border: 1px solid var(--line); border-radius: var(--radius); background: var(--field); font-size: 14px;
}
.notice:focus-visible { outline: 3px solid rgba(15, 118, 110, .45); outline-offset: 2px; }
.notice ol { margin: 0; padding-left: 26px; }
.notice li { margin: 0 0 10px; }
.notice li:last-child { margin-bottom: 0; }
.notice b { color: var(--ink); }
.agree { display: flex; gap: 10px; align-items: center; margin: 0 0 6px; font-weight: 600; color: var(--ink); cursor: pointer; }
.agree input { width: 18px; height: 18px; margin: 0; accent-color: var(--brand); }
.error {
  margin: 16px 0 0; padding: 10px 14px; border-radius: 10px; border: 1px solid #fecdca;
  background: var(--danger-soft); color: var(--danger); font-size: 14px;
}
.error:empty { display: none; }
.actions { display: flex; justify-content: flex-end; gap: 12px; margin-top: 24px; }
.actions .grow { flex: 1; }
.btn {
  display: inline-flex; align-items: center; justify-content: center; gap: 8px; min-width: 112px; height: 44px;
  padding: 0 22px; border-radius: 10px; border: 1.5px solid transparent; font: inherit; font-weight: 600;
  cursor: pointer; text-decoration: none; transition: background .15s, border-color .15s, color .15s, opacity .15s;
}
.btn:focus-visible { outline: 3px solid rgba(15, 118, 110, .45); outline-offset: 2px; }
.btn-primary { background: var(--brand); color: #fff; }
.btn-primary:hover { background: var(--brand-strong); }
.btn-ghost { background: var(--surface); color: var(--text); border-color: var(--line); }
.btn-ghost:hover { border-color: var(--line-strong); color: var(--ink); }
.btn[disabled] { opacity: .5; cursor: not-allowed; }
.btn-primary[disabled]:hover { background: var(--brand); }
.spinner {
  width: 16px; height: 16px; border-radius: 50%; border: 2px solid rgba(255, 255, 255, .45);
  border-top-color: #fff; animation: spin .8s linear infinite;
}
@keyframes spin { to { transform: rotate(360deg); } }
.done-view { text-align: center; padding: 12px 0 4px; }
.done-mark {
  width: 72px; height: 72px; margin: 0 auto 18px; border-radius: 50%; display: grid; place-items: center;
  background: var(--brand-soft); color: var(--brand);
}
.done-view h2 { font-size: 24px; }
.done-view p { margin: 0 auto 6px; max-width: 420px; color: var(--muted); }
.done-view .actions { justify-content: center; margin-top: 24px; }
.live { font-size: 13px; color: var(--muted); margin-top: 16px !important; }
.checking { text-align: center; color: var(--muted); padding: 28px 0; }
.foot { margin: 20px 0 0; text-align: center; font-size: 12.5px; color: var(--muted); }
@media (max-width: 560px) {
  .shell { padding: 20px 12px 24px; }
  .brand { margin-bottom: 16px; }
  .card { padding: 20px 16px 22px; border-radius: 14px; }
  .steps { margin-bottom: 22px; }
  .steps li { font-size: 12px; }
  .choices, .grid { grid-template-columns: 1fr; }
  .mysql { padding: 12px; }
  .notice { padding: 12px 12px 12px 8px; }
  .actions { gap: 10px; }
  .actions .btn { flex: 1; min-width: 0; padding: 0 12px; }
  .actions .grow { display: none; }
}
@media (prefers-color-scheme: dark) {
  .btn-primary, .steps li.done .dot, .hint::before { color: #06201c; }
  .error { border-color: rgba(255, 138, 128, .3); }
  .brand img { box-shadow: none; }
}
@media (prefers-reduced-motion: reduce) { * { transition: none !important; animation: none !important; } }
</style>
</head>
<body>
<div class="shell">
  <header class="brand">
    <img src="/install/logo.png" alt="" width="48" height="48">
    <div>
      <h1 class="brand-name">Fablor</h1>
      <p class="brand-sub">安装向导 · 几分钟内拥有你的个人博客</p>
    </div>
  </header>

  <main class="card" id="card">
    <noscript><p>请在浏览器中启用 JavaScript 以完成安装。</p></noscript>
    <p class="checking" id="checking" role="status">正在检查安装状态…</p>

    <ol class="steps" id="steps" aria-label="安装步骤" hidden>
      <li data-step="1"><span class="dot" aria-hidden="true"><span class="num">1</span><svg class="tick" width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"><path d="M5 12.5l4.5 4.5L19 7.5"/></svg></span><span class="label">数据库</span></li>
      <li data-step="2"><span class="dot" aria-hidden="true"><span class="num">2</span><svg class="tick" width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"><path d="M5 12.5l4.5 4.5L19 7.5"/></svg></span><span class="label">注意事项</span></li>
      <li data-step="3"><span class="dot" aria-hidden="true"><span class="num">3</span><svg class="tick" width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"><path d="M5 12.5l4.5 4.5L19 7.5"/></svg></span><span class="label">管理员 / 站点</span></li>
    </ol>

    <form id="step1" class="step" novalidate hidden>
      <h2 tabindex="-1">第一步 · 数据库配置</h2>
      <p class="lead">选择博客数据的存放方式。不确定时请保持默认的 SQLite。</p>
      <fieldset class="choices">
        <legend>数据库类型</legend>
        <label class="choice">
          <input type="radio" name="dbDriver" value="sqlite" checked>
          <strong>SQLite <span class="badge">推荐</span></strong>
          <span class="desc">零配置，数据保存在单个文件中，适合绝大多数个人博客。</span>
        </label>
        <label class="choice">
          <input type="radio" name="dbDriver" value="mysql">
          <strong>MySQL</strong>
          <span class="desc">连接已有的 MySQL / MariaDB 服务，适合已有数据库运维的站点。</span>
        </label>
      </fieldset>

      <p class="hint" id="sqliteHint"><span>数据库文件 <code>data/kelpo.db</code> 将自动创建，无需任何额外配置。</span></p>

      <div class="mysql" id="mysqlFields" hidden>
        <p class="hint"><span>请先在 MySQL 中创建该数据库，字符集使用 <code>utf8mb4</code>，例如：<br><code class="block">CREATE DATABASE kelpo CHARACTER SET utf8mb4;</code></span></p>
        <div class="grid">
          <label class="field"><span>数据库地址</span><input type="text" id="dbHost" value="127.0.0.1" autocomplete="off" spellcheck="false"></label>
          <label class="field"><span>端口</span><input type="text" id="dbPort" value="3306" inputmode="numeric" autocomplete="off"></label>
          <label class="field"><span>用户名</span><input type="text" id="dbUser" autocomplete="off" spellcheck="false"></label>
          <label class="field"><span>密码</span><input type="password" id="dbPass" autocomplete="new-password"></label>
          <label class="field wide"><span>数据库名</span><input type="text" id="dbName" value="kelpo" autocomplete="off" spellcheck="false"></label>
        </div>
      </div>

      <label class="field"><span>站点名称</span><input type="text" id="siteName1" value="Fablor" autocomplete="off"><small>可在安装后随时修改。</small></label>

      <p class="error" id="error1" role="alert"></p>
      <div class="actions">
        <button type="submit" class="btn btn-primary">下一步</button>
      </div>
    </form>

    <form id="step2" class="step" novalidate hidden>
      <h2 tabindex="-1">第二步 · 安装前须知</h2>
      <p class="lead">请仔细阅读以下内容，同意后继续安装。</p>
      <div class="notice" tabindex="0" role="region" aria-label="安装前须知">
        <ol>
          <li><b>开发版本：</b>当前发布的是开发版本，功能与数据结构仍可能调整，也可能存在尚未发现的缺陷。请定期备份数据库与上传的文件。</li>
          <li><b>免费版使用条款：</b>免费版可用于个人博客，按现状提供，不附带任何明示或暗示的担保；因使用本程序造成的数据丢失或其他损失，作者不承担责任。请勿将本程序转售，或以本程序的名义提供收费服务。</li>
          <li><b>启动报告：</b>程序每次启动时，会向官方服务报告本机的唯一标识、程序版本和站点地址，用于统计装机量和提供更新服务。此功能无法关闭。报告中不会包含任何密钥、文件内容或 IP 地址。</li>
          <li><b>更新方式：</b>在线更新依赖官方服务；当官方服务无法访问时，可以在后台上传离线更新包完成升级。</li>
          <li><b>同意条款：</b>继续安装即表示你已阅读并同意以上全部内容。</li>
        </ol>
      </div>
      <label class="agree"><input type="checkbox" id="agree"> 我已阅读并同意以上须知</label>
      <div class="actions">
        <button type="button" class="btn btn-ghost" id="back2">上一步</button>
        <span class="grow"></span>
        <button type="submit" class="btn btn-primary" id="next2" disabled>下一步</button>
      </div>
    </form>

    <form id="step3" class="step" novalidate hidden>
      <h2 tabindex="-1">第三步 · 管理员与站点</h2>
      <p class="lead">创建第一个管理员账号，安装完成后用它登录后台。</p>
      <div class="grid">
        <label class="field wide"><span>站点名称</span><input type="text" id="siteName3" autocomplete="off"></label>
        <label class="field wide"><span>管理员用户名</span><input type="text" id="adminUser" value="admin" autocomplete="username" spellcheck="false"></label>
        <label class="field wide"><span>管理员密码</span>
          <span class="pw"><input type="password" id="adminPass" autocomplete="new-password" aria-describedby="passHelp"><button type="button" id="togglePass" aria-pressed="false" aria-controls="adminPass">显示</button></span>
          <small id="passHelp">至少 6 位，请妥善保存。</small>
        </label>
      </div>
      <p class="error" id="error3" role="alert"></p>
      <div class="actions">
        <button type="button" class="btn btn-ghost" id="back3">上一步</button>
        <span class="grow"></span>
        <button type="submit" class="btn btn-primary" id="install">开始安装</button>
      </div>
    </form>

    <section id="success" class="done-view" hidden>
      <div class="done-mark" aria-hidden="true">
        <svg width="36" height="36" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round"><path d="M5 12.5l4.5 4.5L19 7.5"/></svg>
      </div>
      <h2 tabindex="-1">安装完成！</h2>
      <p>博客已经准备就绪。用刚才设置的管理员账号登录后台，就可以开始写作了。</p>
      <p class="live" id="live" role="status" aria-live="polite">正在启动博客服务…</p>
      <div class="actions">
        <a class="btn btn-ghost" href="/">访问首页</a>
        <a class="btn btn-primary" href="/admin/login">登录后台</a>
      </div>
    </section>
  </main>
  <p class="foot">Fablor · 自托管个人博客</p>
</div>

<script>
(function () {
  "use strict";
  var $ = function (id) { return document.getElementById(id); };
  var steps = [null, $("step1"), $("step2"), $("step3")];
  var markers = document.querySelectorAll("#steps li");

  function driver() {
    var el = document.querySelector('input[name="dbDriver"]:checked');
    return el ? el.value : "sqlite";
  }
  function trim(id) { return $(id).value.trim(); }
  function mysqlMissing() {
    return driver() === "mysql" && (!trim("dbHost") || !trim("dbUser") || !trim("dbName"));
  }
  function siteName() { return trim("siteName1") || "Fablor"; }

  function show(n, quiet) {
    for (var i = 1; i <= 3; i++) steps[i].hidden = i !== n;
    markers.forEach(function (li) {
      var s = Number(li.getAttribute("data-step"));
      li.className = s < n ? "done" : s === n ? "current" : "";
      if (s === n) li.setAttribute("aria-current", "step"); else li.removeAttribute("aria-current");
    });
    $("steps").hidden = false;
    $("error1").textContent = "";
    $("error3").textContent = "";
    if (n === 3) $("siteName3").value = siteName();
    // Moving focus to the new heading tells keyboard and screen-reader users
    // where they are; not on first load, where the page starts at the top.
    if (!quiet) steps[n].querySelector("h2").focus();
  }

  function syncDriver() {
    var mysql = driver() === "mysql";
    $("mysqlFields").hidden = !mysql;
    $("sqliteHint").hidden = mysql;
  }
  document.querySelectorAll('input[name="dbDriver"]').forEach(function (r) {
    r.addEventListener("change", function () { syncDriver(); $("error1").textContent = ""; });
  });

  $("step1").addEventListener("submit", function (e) {
    e.preventDefault();
    if (mysqlMissing()) {
      $("error1").textContent = "请填写数据库地址、用户名和数据库名";
      return;
    }
    show(2);
  });

  $("agree").addEventListener("change", function () { $("next2").disabled = !this.checked; });
  $("back2").addEventListener("click", function () { show(1); });
  $("step2").addEventListener("submit", function (e) {
    e.preventDefault();
    if ($("agree").checked) show(3);
  });

  // The site name is one value shown on two steps.
  $("siteName3").addEventListener("input", function () { $("siteName1").value = this.value; });
  $("back3").addEventListener("click", function () { show(2); });
  $("togglePass").addEventListener("click", function () {
    var shown = $("adminPass").type === "text";
    $("adminPass").type = shown ? "password" : "text";
    this.textContent = shown ? "显示" : "隐藏";
    this.setAttribute("aria-pressed", String(!shown));
  });

  function byteLength(s) {
    return window.TextEncoder ? new TextEncoder().encode(s).length : unescape(encodeURIComponent(s)).length;
  }

  var busy = false;
  function setBusy(on) {
    busy = on;
    var b = $("install");
    b.disabled = on;
    $("back3").disabled = on;
    b.innerHTML = on ? '<span class="spinner" aria-hidden="true"></span>正在安装…' : "开始安装";
  }

  $("step3").addEventListener("submit", function (e) {
    e.preventDefault();
    if (busy) return;
    var err = $("error3");
    err.textContent = "";
    if (byteLength($("adminPass").value) < 6) {
      err.textContent = "管理员密码至少 6 位";
      $("adminPass").focus();
      return;
    }
    if (mysqlMissing()) {
      err.textContent = "请填写数据库地址、用户名和数据库名";
      return;
    }
    var body = {
      dbDriver: driver(),
      dbHost: trim("dbHost"),
      dbPort: trim("dbPort"),
      dbUser: trim("dbUser"),
      dbPass: $("dbPass").value,
      dbName: trim("dbName"),
      siteName: trim("siteName3") || "Fablor",
      adminUser: trim("adminUser") || "admin",
      adminPass: $("adminPass").value
    };
    setBusy(true);
    var ok = false;
    fetch("/install/run", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body)
    }).then(function (res) {
      ok = res.ok;
      return res.json();
    }).then(function (data) {
      if (ok) return finish();
      setBusy(false);
      err.textContent = (data && data.message) || "安装失败";
    }).catch(function () {
      setBusy(false);
      err.textContent = "安装失败，请检查配置后重试";
    });
  });

  function finish() {
    $("steps").hidden = true;
    for (var i = 1; i <= 3; i++) steps[i].hidden = true;
    $("success").hidden = false;
    $("success").querySelector("h2").focus();
    waitForBlog(0);
  }

  // The install server hands over to the blog within a few seconds on the
  // same port; say when the blog answers.
  function waitForBlog(tries) {
    fetch("/api/v1/health", { cache: "no-store", redirect: "manual" }).then(function (res) {
      if (res.status === 200) {
        $("live").textContent = "博客服务已启动，现在就可以访问了。";
        return;
      }
      throw new Error("not yet");
    }).catch(function () {
      if (tries < 30) {
        setTimeout(function () { waitForBlog(tries + 1); }, 700);
      } else {
        $("live").textContent = "服务启动需要一点时间，如页面暂时无法打开，请稍候刷新。";
      }
    });
  }

  function start() {
    $("checking").hidden = true;
    syncDriver();
    show(1, true);
  }

  fetch("/install/status", { cache: "no-store" }).then(function (res) {
    return res.json();
  }).then(function (data) {
    if (data && data.installed === true) location.replace("/");
    else start();
  }).catch(start);
})();
</script>
</body>
</html>
)fablor_html";

}  // namespace

// kPage is a constexpr object with static storage, so the returned view stays valid for the whole
// run and callers can keep it without copying. The custom raw-string delimiter means only the
// exact sequence )fablor_html" ends the literal, so the markup and script may contain quotes,
// backslashes and )" freely. In the script, the password minimum counts UTF-8 bytes, not
// characters: two three-byte CJK characters give 6 and pass. Health polling retries up to 30
// times, 700 ms apart, roughly 21 seconds, before the page shows its slower-start message.
std::string_view Page() { return kPage; }

}  // namespace fablor::install
