// How soon the counter can be used on a slow phone with sign-in off: the
// program on a fresh shop of a few thousand items, the page opened in
// Debian's chromium on a phone-sized screen with the CPU slowed 4x, with an
// empty cache each time. Usable is the moment the counter's search box takes
// typing (the mark the counter sets once the box is drawn with its
// handlers), on the page's own clock from navigation start; the median of
// five loads is the figure. Each load's requests are counted per address, and
// the first search answer after typing is reported beside it.
// Usage: node e2e/phone-bench.mjs <path of zelmora>
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { setUpShop } from './tabs.mjs';

const program = process.argv[2];
if (!program) {
  console.error('usage: node e2e/phone-bench.mjs <zelmora>');
  process.exit(2);
}
const loads = 5;
const itemCount = 2000;
const goalMs = 1000;

const dir = mkdtempSync(join(tmpdir(), 'zlm-phone-bench-'));
mkdirSync(join(dir, 'secret'));
const env = { ...process.env, ZLM_MACHINE_SECRET_DIR: join(dir, 'secret') };
delete env.DISPLAY;
delete env.WAYLAND_DISPLAY;
const child = spawn(program, ['-data', join(dir, 'data'), '-addr', '127.0.0.1:0', '-open=false', '-name', ''], {
  env,
  stdio: ['ignore', 'pipe', 'pipe'],
});
let log = '';
const base = await new Promise((resolve, reject) => {
  const timer = setTimeout(() => reject(new Error(`the program did not start:\n${log}`)), 30000);
  const read = (b) => {
    log += b.toString();
    const m = /http:\/\/localhost:(\d+)/.exec(log);
    if (m) {
      clearTimeout(timer);
      resolve(`http://127.0.0.1:${m[1]}`);
    }
  };
  child.stdout.on('data', read);
  child.stderr.on('data', read);
  child.on('exit', (code) => reject(new Error(`the program ended with ${code}:\n${log}`)));
});
const browser = await chromium.launch({
  executablePath: process.env.ZLM_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
});

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

let failed = false;
try {
  // The shop, set up as its owner does on the first screen; no PINs, so
  // sign-in stays off.
  const setup = await browser.newContext({ baseURL: base, viewport: { width: 1280, height: 800 } });
  const sp = await setup.newPage();
  await setUpShop(sp, 'Asha Stores');
  const cookie = (await setup.cookies(base)).map((c) => `${c.name}=${c.value}`).join('; ');
  await setup.close();
  const headers = { Cookie: cookie, 'Content-Type': 'application/json', Accept: 'application/json' };
  const config = await (await fetch(`${base}/api/config`, { headers })).json();
  if (!config.auth?.me) throw new Error(`sign-in is not off: ${JSON.stringify(config.auth)}`);
  let next = 0;
  const words = ['Kettle', 'Basmati', 'Soap', 'Tea', 'Biscuit', 'Oil', 'Dal', 'Sugar'];
  const worker = async () => {
    for (let i = next++; i < itemCount; i = next++) {
      const body = { name: `${words[i % words.length]} ${i}`, barcode: String(2790000000000 + i), price: 1000 + i };
      const res = await fetch(`${base}/api/items`, { method: 'POST', headers, body: JSON.stringify(body) });
      if (!res.ok) throw new Error(`item ${i}: ${res.status} ${await res.text()}`);
    }
  };
  await Promise.all(Array.from({ length: 8 }, worker));

  const runs = [];
  for (let n = 0; n < loads; n++) {
    // A context of its own is a browser with nothing cached.
    const c = await browser.newContext({ baseURL: base, viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
    const p = await c.newPage();
    const errors = [];
    p.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
    p.on('pageerror', (e) => errors.push(e.message));
    const cdp = await c.newCDPSession(p);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 });
    await p.goto('/');
    const scan = p.getByPlaceholder('Scan or search item');
    await scan.waitFor({ timeout: 30000 });
    await p.waitForFunction(() => performance.getEntriesByName('zlm-counter-ready', 'mark').length > 0, undefined, { timeout: 30000 });
    const { usable, early } = await p.evaluate(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      const mark = performance.getEntriesByName('zlm-counter-ready', 'mark')[0].startTime;
      // What the page asked for until then, by its own clock (an answer
      // still streaming, as the live events are, is not listed yet).
      const early = performance.getEntriesByType('resource').filter((e) => e.startTime <= mark).map((e) => new URL(e.name).pathname);
      return { usable: Math.round(mark - nav.startTime), early };
    });
    const before = new Map([[new URL(p.url()).pathname, 1]]);
    for (const path of early) before.set(path, (before.get(path) ?? 0) + 1);
    // The first search answer after typing, on the page's clock too.
    await p.evaluate(() => performance.mark('zlm-bench-typed'));
    await scan.pressSequentially('Kettle 1', { delay: 0 });
    await p.locator('ul.found [role=option]').first().waitFor({ timeout: 30000 });
    const answered = await p.evaluate(() => Math.round(performance.now() - performance.getEntriesByName('zlm-bench-typed', 'mark')[0].startTime));
    await c.close();
    if (errors.length) throw new Error(`console errors on load ${n + 1}: ${errors.join(' | ')}`);
    runs.push({ usable, answered, asked: before });
    console.log(`     load ${n + 1}: usable at ${usable} ms, first search answer ${answered} ms after typing began; asked: ${[...before].map(([k, v]) => `${k}${v > 1 ? ` x${v}` : ''}`).join(', ')}`);
  }
  const usable = median(runs.map((r) => r.usable));
  const answered = median(runs.map((r) => r.answered));
  const configAsks = Math.max(...runs.map((r) => r.asked.get('/api/config') ?? 0));
  const requests = Math.max(...runs.map((r) => [...r.asked.values()].reduce((a, b) => a + b, 0)));
  console.log(`     machine load ${loadavg().map((x) => x.toFixed(1)).join(' ')}; ${itemCount} items`);
  console.log(`     counter usable on a phone at 4x CPU slowdown, sign-in off: median ${usable} ms of ${loads} cold loads (goal: under ${goalMs} ms)`);
  console.log(`figure counter_usable_phone_ms ${usable}`);
  console.log(`     the first search answer: median ${answered} ms after typing began`);
  console.log(`figure counter_first_search_phone_ms ${answered}`);
  console.log(`     requests before the counter was used: at most ${requests}, /api/config at most ${configAsks} times (goal: once)`);
  console.log(`figure counter_config_requests ${configAsks}`);
} catch (e) {
  failed = true;
  console.error(`phone bench failed: ${e?.stack ?? e}`);
} finally {
  await browser.close().catch(() => undefined);
  child.kill('SIGTERM');
  await new Promise((done) => (child.exitCode !== null ? done() : child.once('exit', done)));
  rmSync(dir, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
