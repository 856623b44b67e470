// The installation wizard in headless Chromium: a first start without a
// configuration, the three steps (with their checks, by mouse and by
// keyboard) up to "安装完成！", then the blog taking over the same port, as
// on a first start with the default settings.
// Leaves screenshots of every step, desktop and 360 px wide, in
// build/screenshots/. Starts its own server (FABLOR_BINARY or build/fablor)
// in a temporary directory; exits non-zero on any failure.
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, statSync, readFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const binary = process.env.FABLOR_BINARY || path.join(root, 'build', 'fablor');
const shots = path.join(root, 'build', 'screenshots');
const DESKTOP = { width: 1280, height: 900 };
const PHONE = { width: 360, height: 760 };

function check(cond, message) {
  if (!cond) throw new Error(message);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(what, fn, timeoutMs = 15000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    try {
      if (await fn()) return;
    } catch {
      // not yet
    }
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

function startServer(dir, port) {
  const env = {};
  for (const [k, v] of Object.entries(process.env)) {
    if (!k.startsWith('BLOG_') && !k.startsWith('KELPO_')) env[k] = v;
  }
  Object.assign(env, {
    BLOG_HOME: dir,
    // The wizard falls back to the server's port.
    BLOG_SERVER_PORT: String(port),
  });
  const child = spawn(binary, [], { cwd: dir, env, stdio: ['ignore', 'pipe', 'pipe'] });
  const out = { text: '' };
  child.stdout.on('data', (d) => (out.text += d));
  child.stderr.on('data', (d) => (out.text += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return { child, out, exited };
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(shots, `${name}.png`), fullPage: true });
}

async function noSideways(page, label) {
  const { scroll, width } = await page.evaluate(() => ({
    scroll: document.documentElement.scrollWidth,
    width: window.innerWidth,
  }));
  check(scroll <= width, `${label}: the page scrolls sideways (${scroll} > ${width})`);
}

// The marker of each step: "done", "current" or "".
async function markers(page) {
  return page.$$eval('#steps li', (lis) => lis.map((li) => li.className));
}

async function main() {
  mkdirSync(shots, { recursive: true });
  const dir = mkdtempSync(path.join(tmpdir(), 'fablor-e2e-install-'));
  const profile = mkdtempSync(path.join(tmpdir(), 'fablor-e2e-profile-'));
  const port = await freePort();
  const server = startServer(dir, port);
  const base = `http://127.0.0.1:${port}`;
  let context;
  try {
    await waitFor('the install server', async () => (await fetch(`${base}/install/status`)).ok);

    context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      viewport: PHONE,
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    });
    // The wizard must not reach beyond this machine's server.
    const outside = [];
    await context.route('**/*', (route) => {
      const u = new URL(route.request().url());
      const local = u.hostname === '127.0.0.1' && u.port === String(port);
      if (local || u.protocol === 'data:') return route.continue();
      outside.push(u.href);
      return route.abort();
    });
    const errors = [];

    // A phone: every step fits 360 px without sideways scrolling.
    const phone = context.pages()[0] || (await context.newPage());
    phone.on('pageerror', (e) => errors.push(String(e)));
    await phone.setViewportSize(PHONE);
    await phone.goto(`${base}/install`);
    await phone.getByRole('heading', { name: '第一步 · 数据库配置' }).waitFor();
    check(
      (await phone.evaluate(() => document.title)) === 'Fablor 安装向导',
      'the page title is not "Fablor 安装向导"',
    );
    await noSideways(phone, 'step 1 at 360 px');
    await shot(phone, 'install-1-database-360');
    await phone.getByLabel('MySQL').check();
    await noSideways(phone, 'step 1 with MySQL at 360 px');
    await shot(phone, 'install-1-database-mysql-360');
    await phone.getByLabel('SQLite').check();
    await phone.getByRole('button', { name: '下一步' }).click();
    await phone.getByRole('heading', { name: '第二步 · 安装前须知' }).waitFor();
    await noSideways(phone, 'step 2 at 360 px');
    await shot(phone, 'install-2-notice-360');
    await phone.getByLabel('我已阅读并同意以上须知').check();
    await phone.locator('#next2').click();
    await phone.getByRole('heading', { name: '第三步 · 管理员与站点' }).waitFor();
    await noSideways(phone, 'step 3 at 360 px');
    await shot(phone, 'install-3-admin-360');
    await phone.close();

    // A desktop: the whole journey, with the checks along the way.
    const page = await context.newPage();
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.setViewportSize(DESKTOP);
    await page.goto(`${base}/install`);
    await page.getByRole('heading', { name: '第一步 · 数据库配置' }).waitFor();
    check(await page.getByLabel('SQLite').isChecked(), 'SQLite is not preselected');
    check((await page.locator('#siteName1').inputValue()) === 'Fablor', 'site name not prefilled');
    check(await page.getByText('data/kelpo.db').isVisible(), 'the SQLite hint is missing');
    check(
      JSON.stringify(await markers(page)) === JSON.stringify(['current', '', '']),
      'step markers on step 1',
    );
    await shot(page, 'install-1-database-desktop');

    // MySQL reveals its fields, prefilled, and insists on the required ones.
    await page.getByLabel('MySQL').check();
    check((await page.locator('#dbHost').inputValue()) === '127.0.0.1', 'host not prefilled');
    check((await page.locator('#dbPort').inputValue()) === '3306', 'port not prefilled');
    check((await page.locator('#dbName').inputValue()) === 'kelpo', 'database name not prefilled');
    await page.locator('#dbHost').fill('   ');
    await page.getByRole('button', { name: '下一步' }).click();
    await page.getByText('请填写数据库地址、用户名和数据库名').waitFor();
    await shot(page, 'install-1-database-mysql-desktop');
    await page.locator('#dbHost').fill('127.0.0.1');
    await page.getByLabel('SQLite').check();
    await page.locator('#siteName1').fill('  晨读笔记  ');
    await page.getByRole('button', { name: '下一步' }).click();

    // The notice must be accepted; done by keyboard here.
    await page.getByRole('heading', { name: '第二步 · 安装前须知' }).waitFor();
    check(await page.locator('#next2').isDisabled(), '下一步 is usable before accepting');
    check(
      JSON.stringify(await markers(page)) === JSON.stringify(['done', 'current', '']),
      'step markers on step 2',
    );
    await shot(page, 'install-2-notice-desktop');
    await page.getByRole('button', { name: '上一步' }).click();
    await page.getByRole('heading', { name: '第一步 · 数据库配置' }).waitFor();
    await page.getByRole('button', { name: '下一步' }).click();
    await page.getByRole('heading', { name: '第二步 · 安装前须知' }).waitFor();
    await page.locator('#agree').focus();
    await page.keyboard.press('Space');
    check(await page.locator('#next2').isEnabled(), '下一步 stays disabled after accepting');
    await page.keyboard.press('Tab'); // 上一步
    await page.keyboard.press('Tab'); // 下一步
    await page.keyboard.press('Enter');

    // Administrator and site: the site name carried over, the password checked.
    await page.getByRole('heading', { name: '第三步 · 管理员与站点' }).waitFor();
    check((await page.locator('#siteName3').inputValue()) === '晨读笔记', 'site name not carried over');
    check((await page.locator('#adminUser').inputValue()) === 'admin', 'user name not prefilled');
    await page.locator('#adminPass').fill('12345');
    await page.getByRole('button', { name: '开始安装' }).click();
    await page.getByText('管理员密码至少 6 位').waitFor();
    await page.locator('#adminPass').fill('e2e-secret');
    check(
      JSON.stringify(await markers(page)) === JSON.stringify(['done', 'done', 'current']),
      'step markers on step 3',
    );
    await shot(page, 'install-3-admin-desktop');
    const [runRequest] = await Promise.all([
      page.waitForRequest((r) => r.url().endsWith('/install/run')),
      page.locator('#adminPass').press('Enter'),
    ]);
    const sent = JSON.parse(runRequest.postData());
    check(sent.siteName === '晨读笔记' && sent.adminUser === 'admin', 'the run sent other names');
    check(sent.dbDriver === 'sqlite' && !('dsn' in sent), 'the run sent a driver or a DSN');

    await page.getByRole('heading', { name: '安装完成！' }).waitFor({ timeout: 30000 });
    check(!(await page.locator('#steps').isVisible()), 'the step markers stay after success');
    check(
      (await page.getByRole('link', { name: '登录后台' }).getAttribute('href')) === '/admin/login',
      'no link to the admin login',
    );
    check((await page.getByRole('link', { name: '访问首页' }).getAttribute('href')) === '/', 'no link home');
    await shot(page, 'install-4-done-desktop');
    await page.setViewportSize(PHONE);
    await noSideways(page, 'success at 360 px');
    await shot(page, 'install-4-done-360');

    // The same process now serves the blog on the same port, from the file
    // the wizard wrote, and the success screen says so.
    await page.getByText('博客服务已启动').waitFor({ timeout: 30000 });
    await shot(page, 'install-4-done-ready-360');
    const site = await (await fetch(`${base}/api/v1/site`)).json();
    check(JSON.stringify(site).includes('晨读笔记'), 'the blog does not carry the chosen site name');
    const cfgPath = path.join(dir, 'config', 'config.yaml');
    check((statSync(cfgPath).mode & 0o777) === 0o600, 'the configuration is not 0600');
    check(/secret: "[0-9a-f]{64}"/.test(readFileSync(cfgPath, 'utf8')), 'no fresh 64-hex secret');

    check(outside.length === 0, `requests beyond the server: ${outside.join(', ')}`);
    check(errors.length === 0, `page errors: ${errors.join('; ')}`);
  } finally {
    if (context) await context.close().catch(() => {});
    if (server.child.exitCode === null) server.child.kill('SIGTERM');
    const { code, signal } = await Promise.race([
      server.exited,
      sleep(15000).then(() => ({ code: null, signal: 'timeout' })),
    ]);
    if (code !== 0) {
      server.child.kill('SIGKILL');
      console.error(server.out.text);
      process.exitCode = 1;
      console.error(`server ended with ${code ?? signal}`);
    }
    rmSync(dir, { recursive: true, force: true });
    rmSync(profile, { recursive: true, force: true });
  }
}

main().then(
  () => {
    if (!process.exitCode) console.log(`install.e2e: ok (screenshots in ${shots})`);
  },
  (err) => {
    console.error(`install.e2e: FAILED: ${err.message}`);
    process.exitCode = 1;
  },
);
