// The web application's walk against the Windows program under Wine, in
// Debian's chromium: a shop set up on the first screen, an item made on the
// Items screen, a bill by scan (the barcode typed into the counter as a
// scanner types it), the tax report of that bill, and a backup made on the
// Backups screen and downloaded. Kept short: it runs in the Windows stage of
// CI, where a start of the program takes from under a second to several and
// a commit about seven times as long as on Linux, so every wait is on what
// the page or the program shows, with room for that.
// Usage: node e2e/wine.mjs <scripts/wine-run> <zelmora.exe>
import { spawn } from 'node:child_process';
import { closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as pause } from 'node:timers/promises';
import { chromium } from 'playwright-core';
import { openTab, setUpShop } from './tabs.mjs';

const [wineRun, exe] = process.argv.slice(2);
if (!wineRun || !exe) {
  console.error('usage: node e2e/wine.mjs <wine-run> <zelmora.exe>');
  process.exit(2);
}
// A cold Wine prefix on a loaded two-core machine starts slowly.
const START_LIMIT = 90000;
// Each wait of the page: a commit under Wine is several times slower.
const PAGE_LIMIT = 30000;

let failures = 0;
let passes = 0;
let page = null;
async function step(name, f) {
  const t0 = performance.now();
  try {
    await f();
    passes++;
    console.log(`ok   ${name} (${Math.round(performance.now() - t0)} ms)`);
  } catch (e) {
    failures++;
    const alerts = page ? await page.locator('[role=alert]').allTextContents().catch(() => []) : [];
    console.log(`FAIL ${name}: ${e?.message ?? e}\n     messages on the page: ${JSON.stringify(alerts)}`);
  }
}
function expect(cond, what) {
  if (!cond) throw new Error(what);
}

const dir = mkdtempSync(join(tmpdir(), 'zlm-wine-web-'));
const data = join(dir, 'shop');
mkdirSync(join(dir, 'secret'));
// The program's output goes to a file, not a pipe: Wine's server, started by
// the first program of the prefix, outlives it and would hold a pipe open.
const outPath = join(dir, 'out.txt');
const out = openSync(outPath, 'w');
const env = { ...process.env, ZLM_MACHINE_SECRET_DIR: join(dir, 'secret') };
const child = spawn(wineRun, [exe, '-data', data, '-addr', '127.0.0.1:0', '-open=false', '-name', ''], {
  env,
  stdio: ['ignore', out, out],
});
closeSync(out);
let ended = null;
child.on('exit', (code, sig) => (ended = sig ?? code));
const output = () => readFileSync(outPath, 'utf8');

// The counter's address once the program prints it; the file is read again
// until then (the program's start is the condition waited on).
async function counterAddress() {
  const end = performance.now() + START_LIMIT;
  while (performance.now() < end) {
    const m = /Billing counter: http:\/\/localhost:(\d+)/.exec(output());
    if (m) return `http://127.0.0.1:${m[1]}`;
    if (ended !== null) break;
    await pause(50);
  }
  throw new Error(`zelmora.exe did not name its counter (ended: ${ended}):\n${output()}`);
}

// The browser starts while the program does: both take seconds on a loaded
// machine.
const launching = chromium.launch({
  executablePath: process.env.ZLM_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
});
let browser = null;
try {
  const [base, launched] = await Promise.all([counterAddress(), launching]);
  browser = launched;
  const ctx = await browser.newContext({ baseURL: base, viewport: { width: 1280, height: 800 }, acceptDownloads: true });
  page = await ctx.newPage();
  page.setDefaultTimeout(PAGE_LIMIT);
  const errors = [];
  page.on('console', (m) => m.type() === 'error' && errors.push(`${m.text()} ${m.location()?.url ?? ''}`));
  page.on('pageerror', (e) => errors.push(String(e)));
  const api = async (path) => {
    const cookie = (await ctx.cookies(base)).map((c) => `${c.name}=${c.value}`).join('; ');
    const res = await fetch(`${base}${path}`, { headers: { Cookie: cookie } });
    expect(res.ok, `${path} answered ${res.status}`);
    return res;
  };

  // A kettle at 1,180 with 18% GST inside the price, sold twice; the tax
  // of the bill worked out here from the price, not read from the program.
  const item = { name: 'Steel Kettle', code: '2790000009991', price: 118000, rate: 18 };
  const gross = 2 * item.price;
  const taxable = Math.round((gross * 100) / (100 + item.rate));
  const rupees = (m) => (m / 100).toLocaleString('en-IN', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

  await step('setup: the first screen makes the shop', async () => {
    await setUpShop(page, 'Asha Stores');
    expect((await page.locator('.shopname').textContent()) === 'Asha Stores', 'the shop name is shown');
  });

  await step('an item with its barcode is made on the Items screen', async () => {
    await openTab(page, 'Items');
    await page.getByRole('button', { name: '+ New item' }).click();
    await page.locator('form input[name=name]').fill(item.name);
    await page.locator('form input[name=barcode]').fill(item.code);
    await page.locator('form input[name=price]').fill(String(item.price / 100));
    await page.locator('form input[name=taxBp]').fill(String(item.rate));
    await page.getByRole('button', { name: 'Save' }).click();
    await page.locator('form input[name=name]').waitFor({ state: 'detached' });
    const found = await api(`/api/items?q=${item.code}`).then((r) => r.json());
    expect(found.length === 1 && found[0].taxBp === item.rate * 100, `the item is stored with its tax: ${JSON.stringify(found)}`);
    await openTab(page, 'Counter');
  });

  let billNo = '';
  await step('a bill by scan: the barcode typed twice into the counter, then saved', async () => {
    const scan = page.getByPlaceholder('Scan or search item');
    await scan.focus();
    // As a scanner types: the code and Enter, without waiting for the look-up.
    for (let i = 0; i < 2; i++) await page.keyboard.type(`${item.code}\n`, { delay: 2 });
    await page.waitForFunction(() => {
      const rows = document.querySelectorAll('table.lines tbody tr');
      return rows.length === 1 && rows[0].querySelector('input[name=qty]')?.value === '2';
    });
    const total = await page.getByTestId('total').textContent();
    expect(total === rupees(gross), `the total is two kettles: ${total}, not ${rupees(gross)}`);
    await page.keyboard.press('F2');
    const saved = await page.getByRole('status').getByText(/Bill .* saved/).textContent();
    billNo = /Bill (\S+) saved/.exec(saved ?? '')?.[1] ?? '';
    expect(billNo, `the bill's number is shown: ${saved}`);
  });

  await step("a report: the month's tax report holds the bill's tax", async () => {
    await openTab(page, 'Tax returns');
    await page.getByRole('tab', { name: 'Tax report' }).click();
    const net = page.getByTestId('taxNet');
    await net.waitFor();
    expect((await net.textContent()) === rupees(gross - taxable), `the net tax: ${await net.textContent()}, not ${rupees(gross - taxable)}`);
  });

  await step('a backup is made on the Backups screen and downloads as the file in the backups folder', async () => {
    await openTab(page, 'Backups');
    await page.getByRole('button', { name: 'Back up now' }).click();
    const made = await page.getByText(/^Backup .* made\.$/).textContent();
    const name = /^Backup (.*) made\.$/.exec(made ?? '')?.[1] ?? '';
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('link', { name: `Download ${name}` }).click(),
    ]);
    const got = readFileSync(await download.path());
    const kept = readFileSync(join(data, 'backups', name));
    expect(got.length > 0 && got.equals(kept), `the download is the backup's bytes (${got.length} against ${kept.length})`);
  });

  await step('no console errors on the way', async () => {
    expect(errors.length === 0, errors.join(' | '));
  });
} catch (e) {
  failures++;
  console.log(`FAIL ${e?.message ?? e}`);
} finally {
  await (browser ?? (await launching.catch(() => null)))?.close().catch(() => undefined);
  if (ended === null) {
    const gone = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGKILL');
    await gone;
  }
  rmSync(dir, { recursive: true, force: true });
  console.log(`${passes} passed, ${failures} failed`);
}
process.exit(failures ? 1 : 0);
