// End-to-end run of the web application against the real program, in
// Debian's chromium: first-run setup, the profile's checks, sign-in with
// PINs, the counter with scans and searches, and the same counter on a
// phone-sized screen in Arabic. Usage: node e2e/run.mjs <path of zelmora>
// [<path of zlm_seed_items>].
//
// The item and bill-list routes are looked for on the program. With them, the
// run makes three items on the Items screen, sells them by scanning and by
// search, and finds the bill in the list. Without them, the counter's item
// look-ups are answered by a catalogue made here, and the bill posted to the
// real program must come back refused for its unknown items with the
// program's own message. The typing-time measurement always searches the
// made catalogue of 100,000 items, so it times the counter itself.
import { openTab, tabNames, setUpShop } from './tabs.mjs';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { catalogue } from './catalogue.mjs';
import { fakePrinter } from './fakeprinter.mjs';
import { assetDelivery } from './assets.mjs';
import { counterScreens } from './counter.mjs';
import { officeWalk } from './office.mjs';
import { walkFloorAndBooks } from './dine.mjs';
import { booksWalk } from './books.mjs';
import { stockWalk } from './stock.mjs';
import { pharmacyWalk } from './pharmacy.mjs';
import { jobsWalk } from './jobs.mjs';
import { goodsWalk } from './goods.mjs';

const program = process.argv[2];
// The test-support program that writes the 100,000 items into the stopped
// program's company; without it they are made over HTTP, which takes minutes.
const seeder = process.argv[3];
if (!program) {
  console.error('usage: node e2e/run.mjs <zelmora> [<zlm_seed_items>]');
  process.exit(2);
}

let failures = 0;
let passes = 0;
let shown = null; // the page a failing step reports the messages of
async function step(name, f) {
  const t0 = performance.now();
  try {
    await f();
    passes++;
    console.log(`ok   ${name} (${Math.round(performance.now() - t0)} ms)`);
  } catch (e) {
    failures++;
    if (shown && process.env.ZLM_E2E_SHOTS) await shown.screenshot({ path: `${process.env.ZLM_E2E_SHOTS}/${failures}.png` }).catch(() => undefined);
    const alerts = shown ? await shown.locator('[role=alert]').allTextContents().catch(() => []) : [];
    console.log(`FAIL ${name}: ${e?.message ?? e}\n     messages on the page: ${JSON.stringify(alerts)}`);
  }
}
function expect(cond, what) {
  if (!cond) throw new Error(what);
}

// ---- the program ----
// Printing goes to a made printer through the print server address the
// program's printing library reads from the environment.
const printer = fakePrinter('Office Laser');
const printerPort = await printer.listen();
const dir = mkdtempSync(join(tmpdir(), 'zlm-web-e2e-'));
const children = [];
const running = new Map(); // data folder name -> its program

function programEnv(name) {
  mkdirSync(join(dir, `${name}-secret`), { recursive: true });
  const env = { ...process.env, ZLM_MACHINE_SECRET_DIR: join(dir, `${name}-secret`), CUPS_SERVER: `127.0.0.1:${printerPort}`, IPP_PORT: String(printerPort) };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  return env;
}

// Starts the program on the data folder dir/name; port 0 takes a free one.
async function startProgram(name, at = 0) {
  const child = spawn(program, ['-data', join(dir, name), '-addr', `127.0.0.1:${at}`, '-open=false', '-name', ''], {
    env: programEnv(name),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  children.push(child);
  running.set(name, child);
  let log = '';
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the program did not start:\n${log}`)), 30000);
    const read = (b) => {
      log += b.toString();
      child.log = log;
      const m = /http:\/\/localhost:(\d+)/.exec(log);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    };
    child.stdout.on('data', read);
    child.stderr.on('data', read);
    child.on('exit', (code) => reject(new Error(`the program ended with ${code}:\n${log}`)));
  });
  return `http://127.0.0.1:${port}`;
}

// Stops the program on dir/name and waits until it has ended (and so let go
// of its data folder).
async function stopProgram(name) {
  const child = running.get(name);
  running.delete(name);
  // A program that ends badly (among them a sanitizer's report as it stops)
  // fails the walk, with the end of what it printed.
  const ended = (code, signal) => {
    if (code === 0) return null;
    return new Error(`the program on ${name} ended with ${signal ?? code}:\n${(child.log ?? '').slice(-4000)}`);
  };
  if (child.exitCode !== null || child.signalCode !== null) {
    const e = ended(child.exitCode, child.signalCode);
    if (e) throw e;
    return;
  }
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the program on ${name} did not stop`)), 30000);
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      const e = ended(code, signal);
      if (e) reject(e);
      else resolve();
    });
    child.kill('SIGTERM');
  });
}

// Runs a program to its end with the environment of the program on dir/name;
// its output, or its failure with the output.
async function runTool(path, args, name) {
  const child = spawn(path, args, { env: programEnv(name), stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (b) => (out += b.toString()));
  child.stderr.on('data', (b) => (out += b.toString()));
  const code = await new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('exit', (c, sig) => resolve(sig ?? c));
  });
  if (code !== 0) throw new Error(`${path} ended with ${code}:\n${out}`);
  return out.trim();
}
const base = await startProgram('data');

const browser = await chromium.launch({
  executablePath: process.env.ZLM_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
});

async function finish() {
  await browser.close().catch(() => undefined);
  for (const name of [...running.keys()]) {
    try {
      await stopProgram(name);
    } catch (e) {
      failures++;
      console.log(`FAIL stopping the program: ${e.message}`);
    }
  }
  for (const c of children) if (c.exitCode === null && c.signalCode === null) c.kill('SIGTERM');
  await printer.close().catch(() => undefined);
  rmSync(dir, { recursive: true, force: true });
  console.log(`${passes} passed, ${failures} failed`);
  process.exit(failures ? 1 : 0);
}

try {
  // A route the program lacks answers 404 "Not found"; one it has answers
  // 401 here, without a session.
  const has = async (path) => (await fetch(`${base}${path}`)).status !== 404;
  // Calls made beside the browser with its session: seeding, probing.
  async function api(ctx, url, method, path, body) {
    const cookie = (await ctx.cookies(url)).map((c) => `${c.name}=${c.value}`).join('; ');
    const res = await fetch(`${url}${path}`, {
      method,
      headers: { Cookie: cookie, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
    });
    const text = await res.text();
    let json = null;
    try {
      json = text ? JSON.parse(text) : null;
    } catch {
      json = { error: text };
    }
    return { status: res.status, json };
  }
  // The id of a bill by its number, from the bill list.
  async function billIdOf(no, url = base, c = ctx) {
    const list = await api(c, url, 'GET', `/api/sales?q=${encodeURIComponent(no)}`);
    const rows = Array.isArray(list.json) ? list.json : list.json?.rows ?? [];
    return rows.find((r) => `${r.series ? `${r.series}-` : ''}${r.billNo}` === no)?.id ?? 'none';
  }

  const itemsLive = await has('/api/items?q=x');
  const listLive = await has('/api/sales?paged=1');
  console.log(`     item routes: ${itemsLive ? 'on the program' : 'absent, made catalogue'}; bill list: ${listLive ? 'on the program' : 'absent'}`);

  // Answers the counter's look-ups from the made catalogue (always when
  // forced, else only while the program has no item routes); a delay makes
  // each look-up slower than the scanner.
  async function fakeItems(page, delayMs = 0, force = false) {
    await page.route('**/api/items?*', async (route) => {
      if (delayMs) await new Promise((r) => setTimeout(r, delayMs));
      if (itemsLive && !force) return route.continue();
      const url = new URL(route.request().url());
      const found = catalogue.search(url.searchParams.get('q') ?? '', Number(url.searchParams.get('limit') ?? 12));
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(found) });
    });
  }

  await assetDelivery(base, step, expect);

  const ctx = await browser.newContext({ baseURL: base, viewport: { width: 1280, height: 800 } });
  const page = await ctx.newPage();
  page.setDefaultTimeout(10000);
  shown = page;

  await step('first run: setup shows the business types and makes the shop', async () => {
    await setUpShop(page, 'Asha Stores');
    expect((await page.locator('.shopname').textContent()) === 'Asha Stores', 'the shop name is shown');
  });

  await step('the profile shows the check message at its field', async () => {
    await openTab(page, 'Shop');
    await page.locator('input[name=name]').fill('   ');
    await page.getByRole('button', { name: 'Save' }).click();
    const msg = page.locator('input[name=name] >> xpath=../following-sibling::p[1]');
    expect((await msg.textContent()) === 'Please type the company name', 'the message sits under the name');
    await page.locator('input[name=name]').fill('Asha Stores');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByText('Saved').waitFor();
  });

  await step('sign-in: owner PIN, PIN everywhere, wrong and right PIN, sign-out', async () => {
    await openTab(page, 'Users');
    await page.getByRole('row').first().getByRole('button').click();
    await page.locator('input[name=userPin]').fill('4321');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.locator('input[name=userPin]').waitFor({ state: 'detached' });
    await page.getByLabel('PIN everywhere').click();
    // The owner who switched PINs on stays signed in on this browser.
    await page.getByRole('button', { name: /Sign out \(Owner\)/ }).click();
    await page.getByRole('heading', { name: 'Who is billing?' }).waitFor();
    await page.getByRole('button', { name: /Owner|المالك/ }).first().click();
    for (const d of '1111') await page.locator('.pad').getByRole('button', { name: d, exact: true }).click();
    await page.getByText('Wrong PIN. Try again.').waitFor();
    await page.keyboard.type('4321');
    await page.getByPlaceholder('Scan or search item').waitFor();
  });

  await step('a staff cashier is made on the Users screen with the rights the form offers', async () => {
    await openTab(page, 'Users');
    await page.getByRole('button', { name: '+ Add' }).click();
    await page.locator('input[name=userName]').fill('Meena');
    await page.locator('input[name=userPin]').fill('2468');
    expect(await page.locator('input[name="v.sale"]').isChecked(), 'a new staff user may save sale bills');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.locator('input[name=userPin]').waitFor({ state: 'detached' });
    const users = await api(ctx, base, 'GET', '/api/users');
    const meena = (users.json ?? []).find((u) => u.name === 'Meena');
    expect(meena?.perms?.vouchers?.includes('sale'), `Meena is stored with the sale bill: ${JSON.stringify(meena?.perms)}`);
    await openTab(page, 'Counter');
  });

  await step('Software and WhatsApp on a program with no outside services say what is missing, with no console errors', async () => {
    // The refusals the screens turn into words are the answers expected here;
    // any other console error fails the step.
    const expected = ['/api/update', '/api/support', '/api/whatsapp/link'];
    const errors = [];
    const onConsole = (m) => {
      if (m.type() !== 'error') return;
      const url = m.location()?.url ?? '';
      if (m.text().startsWith('Failed to load resource') && expected.some((x) => url.includes(x))) return;
      errors.push(`${m.text()} ${url}`);
    };
    page.on('console', onConsole);
    page.on('pageerror', onConsole);
    try {
      await openTab(page, 'Software');
      await page.getByText(/^This computer runs version \S+\.$/).waitFor();
      await page.getByText('This copy has no update service: new versions come from where you got it.').waitFor();
      await page.getByText('This copy cannot be opened from outside: it has no link to our server.').waitFor();
      await page.getByText('Questions to us need our account server, and this copy has none. Ask where you got it.').waitFor();
      await openTab(page, 'WhatsApp');
      const link = page.getByRole('button', { name: 'Link with a QR code' });
      // Shown once the screen's first load is in.
      await link.waitFor();
      const reload = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/whatsapp/messages' && r.request().method() === 'GET');
      await link.click();
      const refusal = page.getByRole('alert').filter({ hasText: 'WhatsApp cannot be linked on this computer.' });
      await refusal.waitFor();
      // The screen reloads after the refusal; the refusal stays.
      await reload;
      expect(await refusal.isVisible(), 'the refusal stays on screen after the reload');
      expect(errors.length === 0, `no console errors: ${errors.join(' | ')}`);
    } finally {
      page.off('console', onConsole);
      page.off('pageerror', onConsole);
    }
    await openTab(page, 'Counter');
  });

  // Three items: made on the Items screen when the program has the routes.
  const made = [
    { name: 'Kettle Blue', code: '2790000000011', price: '1180' },
    { name: 'Kettle Red', code: '2790000000028', price: '1250.50' },
    { name: 'Basmati Gold 5kg', code: '2790000000035', price: '640' },
  ];
  const codes3 = itemsLive ? made.map((m) => m.code) : catalogue.codes(3);
  const typedName = itemsLive ? 'Basmati Gol' : catalogue.nameAt(4242).slice(0, 12);
  if (itemsLive) {
    await step('items: three items made on the Items screen and found by search', async () => {
      await openTab(page, 'Items');
      for (const m of made) {
        await page.getByRole('button', { name: '+ New item' }).click();
        await page.locator('form input[name=name]').fill(m.name);
        await page.locator('form input[name=barcode]').fill(m.code);
        await page.locator('form input[name=price]').fill(m.price);
        await page.getByRole('button', { name: 'Save' }).click();
        await page.locator('form input[name=name]').waitFor({ state: 'detached' });
      }
      await page.locator('input[name=itemSearch]').fill('Kettle');
      await page.getByRole('cell', { name: 'Kettle Red' }).waitFor();
      await openTab(page, 'Counter');
    });
  }

  await fakeItems(page, 300);
  const scan = page.getByPlaceholder('Scan or search item');

  await step('scans typed faster than the look-ups are each added once', async () => {
    const codes = codes3;
    await scan.focus();
    // Like a scanner: the codes and Enter, without waiting for the answers.
    for (const c of [codes[0], codes[1], codes[0], codes[2]]) await page.keyboard.type(`${c}\n`, { delay: 2 });
    await page.locator('table.lines tbody tr').nth(2).waitFor();
    await page.waitForFunction(() => document.querySelectorAll('table.lines tbody tr').length === 3);
    await new Promise((r) => setTimeout(r, 800));
    const rows = await page.locator('table.lines tbody tr').count();
    const qtys = await page.locator('table.lines input[name=qty]').evaluateAll((els) => els.map((e) => e.value));
    expect(rows === 3, `three lines, got ${rows}`);
    expect(qtys.join(',') === '2,1,1', `quantities 2,1,1, got ${qtys}`);
  });

  await step('an item found by name is added and the totals follow the arithmetic', async () => {
    await scan.fill(typedName);
    await page.locator('.found li').first().waitFor();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    if (itemsLive) {
      // The item picked is one already scanned: its line grows, as a scan would.
      await page.waitForFunction(() => {
        const rows = Array.from(document.querySelectorAll('table.lines tbody tr'));
        const rice = rows.find((r) => r.textContent?.includes('Basmati Gold'));
        return rows.length === 3 && rice?.querySelector('input[name=qty]')?.value === '2';
      });
    } else {
      await page.waitForFunction(() => document.querySelectorAll('table.lines tbody tr').length === 4);
    }
    const total = await page.getByTestId('total').textContent();
    expect(/^\d[\d,]*\.\d\d$/.test(total ?? ''), `a total is shown: ${total}`);
  });

  await step('saving posts the bill to the program', async () => {
    await page.getByRole('button', { name: /Save bill/ }).click();
    if (itemsLive) {
      await page.getByRole('status').getByText(/Bill .* saved/).waitFor();
      expect((await page.locator('table.lines tbody tr').count()) === 0, 'a new bill is started');
    } else {
      // Made-up items: the program refuses them and the bill stays typed.
      await page.getByText('An item on this bill no longer exists. Remove it and add it again.').waitFor();
      expect((await page.locator('table.lines tbody tr').count()) === 4, 'the typed bill is kept');
    }
  });

  if (itemsLive && listLive) {
    await step('the bill is in the bill list', async () => {
      const saved = (await page.getByRole('status').locator('p').textContent()) ?? '';
      const no = /Bill (\S+) saved/.exec(saved)?.[1];
      expect(no, `the saved bill's number is shown: ${saved}`);
      await page.getByRole('button', { name: 'New bill' }).click();
      await openTab(page, 'Bills');
      await page.getByRole('cell', { name: no, exact: true }).waitFor();
      await openTab(page, 'Counter');
    });
  }

  // A bill with a party, kept for the steps on one bill.
  let partyBill = '';
  if (itemsLive && listLive) {
    await step('a known mobile fills the customer name at the counter', async () => {
      await scan.fill(codes3[0]);
      await scan.press('Enter');
      await page.locator('table.lines tbody tr').first().waitFor();
      await page.locator('input[name=mobile]').fill('9876543210');
      await page.locator('input[name=partyName]').fill('Meena');
      await page.getByRole('button', { name: /Save bill/ }).click();
      await page.getByRole('status').getByText(/Bill .* saved/).waitFor();
      await page.getByRole('button', { name: 'New bill' }).click();
      // The same number typed another way finds her.
      await page.locator('input[name=mobile]').fill('+91 98765 43210');
      await page.getByTestId('known').waitFor();
      await page.waitForFunction(() => document.querySelector('input[name=partyName]')?.value === 'Meena');
      for (const c of [codes3[2], codes3[1]]) {
        await scan.fill(c);
        await scan.press('Enter');
      }
      await page.waitForFunction(() => document.querySelectorAll('table.lines tbody tr').length === 2);
      await page.getByRole('button', { name: /Save bill/ }).click();
      const saved = await page.getByRole('status').getByText(/Bill .* saved/).textContent();
      partyBill = /Bill (\S+) saved/.exec(saved ?? '')?.[1] ?? '';
      expect(partyBill, `the bill's number is shown: ${saved}`);
    });

    await step("prints on the main computer's printer from the pages the browser drew", async () => {
      const before = printer.jobs.length;
      const panel = page.getByRole('status');
      await panel.locator('select[name=printer]').selectOption('Office Laser');
      await panel.getByRole('button', { name: 'Print' }).click();
      await panel.getByText('Printed on Office Laser').waitFor({ timeout: 20000 });
      expect(printer.jobs.length === before + 1, 'one job reached the printer');
      const pdf = printer.jobs[printer.jobs.length - 1];
      expect(pdf.subarray(0, 5).toString() === '%PDF-', `the printer got a PDF (${pdf.length} bytes)`);
      expect(pdf.length > 5000, `the PDF holds the drawn page (${pdf.length} bytes)`);
      await page.getByRole('button', { name: 'New bill' }).click();
    });

    await step('a keyboard-only counter: scan, quantity, customer, split payment, save, print, remove a line, next bill, reprint from the list', async () => {
      // Every key is counted; the mouse is never used.
      let keys = 0;
      const press = async (k) => {
        keys++;
        await page.keyboard.press(k);
      };
      const type = async (text) => {
        keys += text.length;
        await page.keyboard.type(text);
      };
      const focused = () => page.evaluate(() => {
        const el = document.activeElement;
        return `${el?.tagName ?? ''}:${el?.getAttribute('name') ?? ''}:${(el?.textContent ?? '').trim()}`;
      });
      const jobs = printer.jobs.length;
      // The run starts where a cashier starts: in the scan box.
      await scan.focus();
      for (const c of codes3) {
        await type(c);
        await press('Enter');
      }
      await page.waitForFunction(() => document.querySelectorAll('table.lines tbody tr').length === 3);
      await press('Alt+KeyQ');
      await type('3');
      await press('Enter');
      expect((await focused()) === 'INPUT:scan:', `Enter in the quantity goes back to the scan box: ${await focused()}`);
      await press('Alt+KeyM');
      await type('9812345670');
      await press('Enter');
      await type('Kiran');
      await press('Enter');
      expect((await focused()) === 'INPUT:pay.cash:', `the customer's name moves on to the cash: ${await focused()}`);
      await type('100');
      await press('Enter');
      const total = Number(((await page.getByTestId('total').textContent()) ?? '').replace(/,/g, ''));
      await type((total - 100).toFixed(2));
      await press('F2');
      const saved = page.getByRole('status').filter({ hasText: /Bill .* saved/ });
      const first = /Bill (\S+) saved/.exec((await saved.locator('p').textContent()) ?? '')?.[1];
      expect(first, 'the bill is saved');
      await press('F4');
      await saved.getByText('Printed on Office Laser').waitFor({ timeout: 20000 });
      // The next bill: two lines, the last taken off by keys.
      for (const c of codes3.slice(0, 2)) {
        await type(c);
        await press('Enter');
      }
      await page.waitForFunction(() => document.querySelectorAll('table.lines tbody tr').length === 2);
      await press('Alt+KeyQ');
      for (let i = 0; i < 3; i++) await press('Tab');
      expect((await focused()).startsWith('BUTTON::✕'), `three tabs from the quantity reach the line's ✕: ${await focused()}`);
      await press('Enter');
      await page.waitForFunction(() => document.querySelectorAll('table.lines tbody tr').length === 1);
      expect((await focused()) === 'INPUT:scan:', `after ✕ the scan box has the focus: ${await focused()}`);
      await press('F2');
      await page.getByRole('status').filter({ hasText: /Bill .* saved/ }).waitFor();
      // The bill list by keys: back through the page to its tab, then down to the first bill.
      for (let i = 0; i < 60 && (await focused()) !== 'BUTTON::Bills'; i++) await press('Shift+Tab');
      expect((await focused()) === 'BUTTON::Bills', 'the Bills tab is reached by keys');
      await press('Enter');
      await page.locator('tr[data-bill]').first().waitFor();
      for (let i = 0; i < 40 && !(await page.evaluate(() => document.activeElement?.matches('tr[data-bill]'))); i++) await press('Tab');
      // Down the rows to the bill of this run with the split payment.
      const on = () => page.evaluate((no) => document.activeElement?.querySelector('td')?.textContent === no, first);
      for (let i = 0; i < 10 && !(await on()); i++) await press('ArrowDown');
      expect(await on(), `the arrows reach bill ${first}`);
      await press('Enter');
      const view = page.getByRole('dialog', { name: first });
      await view.waitFor();
      await press('F4');
      await view.getByText('Printed on Office Laser').waitFor({ timeout: 20000 });
      await press('Escape');
      await view.waitFor({ state: 'detached' });
      expect(printer.jobs.length === jobs + 2, `two prints reached the printer: ${printer.jobs.length - jobs}`);
      console.log(`     the keyboard-only counter run took ${keys} key presses`);
      await openTab(page, 'Counter');
    });

    const openBill = async (no) => {
      await openTab(page, 'Bills');
      await page.getByRole('cell', { name: no, exact: true }).click();
      await page.getByRole('dialog', { name: no }).waitFor();
      return page.getByRole('dialog', { name: no });
    };

    await step("a bill's status is set from the shop's statuses", async () => {
      const view = await openBill(partyBill);
      await view.locator('select[name=status]').selectOption('ready');
      await page.waitForFunction(() => document.querySelector('select[name=status]')?.value === 'ready');
      const list = await api(ctx, base, 'GET', `/api/sales?q=${encodeURIComponent(partyBill)}`);
      const row = (Array.isArray(list.json) ? list.json : list.json?.rows ?? []).find((r) => `${r.series ? `${r.series}-` : ''}${r.billNo}` === partyBill);
      expect(row?.status === 'ready', `the program keeps the status: ${JSON.stringify(row)}`);
    });

    await step('goods of a bill come back on a return voucher of their own', async () => {
      const view = page.getByRole('dialog', { name: partyBill });
      await view.getByRole('button', { name: 'Return goods' }).click();
      await view.getByLabel('Return Kettle Red').fill('1');
      await view.getByRole('button', { name: 'Save return' }).click();
      const done = await view.getByText(/Return .* saved/).textContent();
      const no = /Return (\S+) saved/.exec(done ?? '')?.[1];
      const list = await api(ctx, base, 'GET', `/api/sales?q=${encodeURIComponent(no ?? '')}`);
      const rows = Array.isArray(list.json) ? list.json : list.json?.rows ?? [];
      const ret = rows.find((r) => r.vtype === 'sale_return');
      expect(ret && Math.abs(ret.total - 125050) <= 100, `the return of 1 Kettle Red is stored: ${JSON.stringify(rows)}`);
      // Nothing more of it is left to return.
      await view.getByRole('button', { name: 'Return goods' }).click();
      await page.waitForFunction(() => document.querySelector('input[aria-label="Return Kettle Red"]')?.disabled === true);
    });

    await step('a bill is changed at the counter and keeps its number', async () => {
      const view = await openBill(partyBill);
      await view.getByRole('button', { name: 'Edit' }).click();
      await page.getByText(`Changing bill ${partyBill}`).waitFor();
      await page.locator('table.lines input[name=qty]').first().fill('3');
      await page.getByRole('button', { name: /Save changes/ }).click();
      await page.getByText(`Bill ${partyBill} changed`).waitFor();
      const sale = (await api(ctx, base, 'GET', `/api/sales/${encodeURIComponent(await billIdOf(partyBill))}`)).json;
      expect(sale.lines.some((l) => l.qty === 3), `the change is stored: ${JSON.stringify(sale.lines)}`);
    });

    // A bill to cancel: one with nothing returned on it.
    let plainBill = '';
    await step('a bill to cancel', async () => {
      await openTab(page, 'Counter');
      await scan.fill(codes3[0]);
      await scan.press('Enter');
      await page.locator('table.lines tbody tr').first().waitFor();
      await page.getByRole('button', { name: /Save bill/ }).click();
      const saved = await page.getByRole('status').getByText(/Bill .* saved/).textContent();
      plainBill = /Bill (\S+) saved/.exec(saved ?? '')?.[1] ?? '';
      await page.getByRole('button', { name: 'New bill' }).click();
    });
    await step('cancelling shows the refusal in the words of the program, then cancels', async () => {
      const view = await openBill(plainBill);
      await view.getByRole('button', { name: 'Cancel bill' }).click();
      await view.locator('input[name=cancelDate]').fill('2020-01-01');
      await view.getByRole('button', { name: 'Cancel this bill' }).click();
      await view.getByText(/Cancel date cannot be before the voucher date/).waitFor();
      await view.locator('input[name=cancelDate]').fill('');
      await view.locator('input[name=reason]').fill('Typed twice');
      await view.getByRole('button', { name: 'Cancel this bill' }).click();
      await view.getByText(/Cancelled \d{4}-\d\d-\d\d/).waitFor();
      expect((await view.getByRole('button', { name: 'Edit' }).count()) === 0, 'a cancelled bill offers no change');
    });
    await step("parties: a party's visits and ledger, and money taken from her, without console errors", async () => {
      const errors = [];
      const onConsole = (m) => {
        if (m.type() === 'error') errors.push(m.text());
      };
      const onPageError = (e) => errors.push(String(e));
      page.on('console', onConsole);
      page.on('pageerror', onPageError);
      await openTab(page, 'Parties');
      await page.locator('input[name=partySearch]').fill('9876543210');
      await page.getByRole('cell', { name: 'Meena', exact: true }).click();
      const view = page.getByRole('dialog', { name: 'Meena' });
      await view.getByRole('cell', { name: partyBill, exact: true }).first().waitFor();
      await view.getByTestId('ledgerSums').waitFor();
      expect((await view.getByTestId('ledgerRows').locator('tbody tr').count()) >= 1, 'the ledger has her bills');
      await view.getByRole('button', { name: 'Take money' }).click();
      await view.locator('input[name=voucherAmount]').fill('1');
      await view.getByRole('form').getByRole('button', { name: 'Save' }).click();
      await view.getByText(/Voucher \S+ saved/).waitFor();
      await view.getByTestId('duesSums').getByText(/Money received, not against a bill/).waitFor();
      page.off('console', onConsole);
      page.off('pageerror', onPageError);
      expect(errors.length === 0, `no console errors: ${JSON.stringify(errors)}`);
    });
    await openTab(page, 'Counter');
  }

  if (itemsLive && listLive) await counterScreens({ browser, base, step, api, ctx, page, code: codes3[0], cashier: { name: 'Meena', pin: '2468' } });

  await step('a bill being typed survives a reload', async () => {
    if (itemsLive) {
      await scan.fill(codes3[1]);
      await scan.press('Enter');
      await page.locator('table.lines tbody tr').first().waitFor();
    }
    const rows = await page.locator('table.lines tbody tr').count();
    await page.reload();
    await page.locator('table.lines tbody tr').nth(rows - 1).waitFor();
    expect((await page.locator('table.lines tbody tr').count()) === rows, 'the same lines are back');
  });

  // The made catalogue's 100,000 items go into the program through its item
  // route, many at once, so the timing below searches the program's own items.
  let seeded = false;
  if (itemsLive && seeder) {
    await step('100,000 items are made on the program', async () => {
      const t0 = performance.now();
      // The program stops, the items go into its company through the items
      // domain's own create (seed_items), and it starts again on the same
      // folder and address, so the page carries on where it was.
      const list = join(dir, 'items.jsonl');
      const lines = [];
      for (let i = 0; i < catalogue.size; i++) {
        const it = catalogue.at(i);
        lines.push(JSON.stringify({ name: it.name, barcode: it.barcode, price: it.price, taxBp: it.taxBp, unit: it.unit }));
      }
      writeFileSync(list, `${lines.join('\n')}\n`);
      await stopProgram('data');
      const said = await runTool(seeder, [join(dir, 'data'), list], 'data');
      expect(said.startsWith(`made ${catalogue.size} items`), `the tool made every item: ${said}`);
      expect((await startProgram('data', new URL(base).port)) === base, 'the program is back at its address');
      // Signed in again when the session did not outlive the program.
      await page.reload();
      const who = page.getByRole('heading', { name: 'Who is billing?' });
      await scan.or(who).first().waitFor();
      if (await who.isVisible()) {
        await page.getByRole('button', { name: /Owner|المالك/ }).first().click();
        await page.keyboard.type('4321');
        await scan.waitFor();
      }
      // The program serves them: a code and a name of the catalogue are found.
      const last = catalogue.at(catalogue.size - 1);
      const byCode = await api(ctx, base, 'GET', `/api/items?q=${last.barcode}&limit=5`);
      const rows = Array.isArray(byCode.json) ? byCode.json : byCode.json?.rows ?? [];
      expect(rows.some((r) => r.name === last.name), `the program finds ${last.barcode}: ${byCode.status} ${JSON.stringify(byCode.json)}`);
      seeded = true;
      console.log(`     made ${catalogue.size} items in ${Math.round((performance.now() - t0) / 1000)} s`);
    });
  } else if (itemsLive) {
    await step('100,000 items are made on the program', async () => {
      const t0 = performance.now();
      let next = 0;
      let failed = null;
      const worker = async () => {
        while (next < catalogue.size && !failed) {
          const it = catalogue.at(next++);
          const r = await api(ctx, base, 'POST', '/api/items', { name: it.name, barcode: it.barcode, price: it.price, taxBp: it.taxBp, unit: it.unit });
          if (r.status !== 200 && r.status !== 201) failed = `${it.name}: ${r.status} ${JSON.stringify(r.json)}`;
        }
      };
      // The program writes one at a time; enough requests in flight keep it busy.
      await Promise.all(Array.from({ length: 32 }, worker));
      expect(!failed, `every item is made: ${failed}`);
      seeded = true;
      console.log(`     made ${catalogue.size} items in ${Math.round((performance.now() - t0) / 1000)} s`);
    });
  }

  await step(`a bill of 200 lines: typing to result time (${seeded ? "the program's" : 'a made'} 100,000 items)`, async () => {
    await page.evaluate(() => localStorage.removeItem('zlm.draft.main'));
    await page.unroute('**/api/items?*').catch(() => undefined);
    if (!seeded) await fakeItems(page, 0, true);
    await page.reload();
    await scan.waitFor();
    const codes = catalogue.codes(200);
    await scan.focus();
    // Each code arrives whole, then Enter, as a fast scanner's burst does.
    const t0 = performance.now();
    for (const c of codes) {
      await page.keyboard.insertText(c);
      await page.keyboard.press('Enter');
    }
    await page.waitForFunction(() => document.querySelectorAll('table.lines tbody tr').length === 200, null, { timeout: 120000 });
    const scanTime = (performance.now() - t0) / 200;
    // Typing a name to the list of matches, among 100,000 items.
    const searchTimes = [];
    for (const n of [17, 5003, 99998]) {
      await scan.fill('');
      const t1 = performance.now();
      await scan.pressSequentially(catalogue.nameAt(n).slice(0, 10));
      await page.locator('.found li').first().waitFor();
      searchTimes.push(performance.now() - t1);
      await page.keyboard.press('Escape');
    }
    // A quantity typed on line 150 to the new total.
    const before = await page.getByTestId('total').textContent();
    const qty = page.locator('table.lines input[name=qty]').nth(150);
    const t2 = performance.now();
    await qty.fill('3');
    await page.waitForFunction((b) => document.querySelector('[data-testid=total]')?.textContent !== b, before);
    const qtyTime = performance.now() - t2;
    // One key in the scan box with 200 lines on the bill.
    const t3 = performance.now();
    await scan.pressSequentially('x');
    await page.waitForFunction(() => document.querySelector('input[name=scan]')?.value === 'x');
    const keyTime = performance.now() - t3;
    console.log(
      `     typing to result with ${seeded ? "the program's" : 'a made'} 100,000 items and 200 lines: scan to line ${Math.round(scanTime)} ms a code; ` +
        `search ${searchTimes.map((t) => Math.round(t)).join(', ')} ms; quantity to total ${Math.round(qtyTime)} ms; one key ${Math.round(keyTime)} ms`,
    );
    await scan.fill('');
  });

  await step('an optical shop: the eye grid, lens types learnt from bills, and the doctor list', async () => {
    const obase = await startProgram('optical');
    const octx = await browser.newContext({ baseURL: obase, viewport: { width: 1280, height: 900 } });
    const p = await octx.newPage();
    p.setDefaultTimeout(10000);
    shown = p;
    await p.goto('/');
    await p.getByRole('heading', { name: 'Set up your shop' }).waitFor();
    await p.locator('input[name=shopName]').fill('Drishti Opticals');
    await p.getByLabel(/Optical Shop/).check();
    await p.locator('select[name=currency]').selectOption('INR');
    await p.getByRole('button', { name: 'Start billing' }).click();
    const box = p.getByPlaceholder('Scan or search item');
    await box.waitFor();
    await box.fill('Full Rim');
    await p.locator('.found li').first().waitFor();
    await p.keyboard.press('ArrowDown');
    await p.keyboard.press('Enter');
    await p.locator('table.lines tbody tr').first().waitFor();
    await p.getByLabel('Prescription for').selectOption('glasses');
    await p.getByLabel('Right SPH').fill('-1.25');
    await p.getByLabel('Right AXIS').fill('90');
    await p.getByLabel('Left SPH').fill('1.3');
    expect((await p.getByLabel('Left SPH').getAttribute('aria-invalid')) === 'true', 'a power off the quarter steps is marked');
    await p.getByLabel('Left SPH').fill('-1.5');
    const lens = p.locator('input[name="attr.lensType"]');
    await lens.fill('Tinted green');
    await lens.press('Enter');
    await p.getByRole('button', { name: 'Remove Tinted green' }).waitFor();
    await p.locator('input[name="attr.prescribedBy"]').fill('Dr Mehta');
    await p.getByRole('button', { name: 'Add “Dr Mehta”' }).click();
    await p.getByRole('button', { name: 'Add “Dr Mehta”' }).waitFor({ state: 'detached' });
    await p.getByRole('button', { name: /Save bill/ }).click();
    const saved = await p.getByRole('status').getByText(/Bill .* saved/).textContent();
    const no = /Bill (\S+) saved/.exec(saved ?? '')?.[1] ?? '';
    const sale = (await api(octx, obase, 'GET', `/api/sales/${encodeURIComponent(await billIdOf(no, obase, octx))}`)).json;
    expect(
      JSON.stringify(sale?.attrs?.rx) === JSON.stringify({ r: { sph: '-1.25', axis: '90' }, l: { sph: '-1.50' } }) &&
        sale.attrs.rxKind === 'glasses' && JSON.stringify(sale.attrs.lensType) === '["Tinted green"]' && sale.attrs.prescribedBy === 'Dr Mehta',
      `the bill keeps the fields: ${JSON.stringify(sale?.attrs)}`,
    );
    // The next bill offers the word learnt and the doctor added.
    await p.getByRole('button', { name: 'New bill' }).click();
    await p.locator('#tags-lensType option[value="Tinted green"]').waitFor({ state: 'attached' });
    await p.locator('#pick-prescribedBy option[value="Dr Mehta"]').waitFor({ state: 'attached' });
    await octx.close();
    shown = page;
  });

  await step('a phone-sized screen in Arabic runs right to left', async () => {
    const phone = await browser.newContext({ baseURL: base, viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
    const p = await phone.newPage();
    p.setDefaultTimeout(10000);
    await fakeItems(p, 0);
    shown = p;
    await p.goto('/');
    await p.evaluate(() => localStorage.setItem('zlm.lang', 'ar'));
    await p.reload();
    await p.getByRole('heading', { name: 'من يصدر الفاتورة؟' }).waitFor();
    expect((await p.evaluate(() => document.documentElement.dir)) === 'rtl', 'the page is right to left');
    await p.getByRole('button', { name: /Owner|المالك/ }).first().click();
    for (const d of '4321') await p.locator('.pad').getByRole('button', { name: d, exact: true }).tap();
    const box = p.getByPlaceholder('امسح أو ابحث عن صنف');
    await box.waitFor();
    await box.fill(codes3[0]);
    await box.press('Enter');
    await p.locator('table.lines tbody tr').first().waitFor();
    const width = await p.evaluate(() => document.documentElement.scrollWidth);
    expect(width <= 390, `nothing runs off the phone's screen sideways (${width} px)`);
    // One bill on the phone, with its actions in Arabic.
    await openTab(p, 'الفواتير');
    await p.locator('table.list tbody tr').first().tap();
    const view = p.locator('.billview');
    await view.getByRole('button', { name: 'إغلاق' }).waitFor();
    await view.getByRole('button', { name: 'طباعة' }).waitFor();
    const width2 = await p.evaluate(() => document.documentElement.scrollWidth);
    expect(width2 <= 390, `one bill fits the phone's screen (${width2} px)`);
    await phone.close();
  });

  // A staff cashier's day: sign in with the PIN, scan, save with the keyboard,
  // print the saved bill on the main computer's printer, find it in the list.
  // No screen may scroll sideways or write an error to the console.
  const cashierDay = async (label, { width, height, phone, lang, words }) => {
    await step(label, async () => {
      const c = await browser.newContext({ baseURL: base, viewport: { width, height }, isMobile: phone, hasTouch: phone });
      const p = await c.newPage();
      p.setDefaultTimeout(10000);
      const errors = [];
      p.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
      p.on('pageerror', (e) => errors.push(String(e)));
      p.on('response', (r) => r.status() >= 400 && errors.push(`${r.status()} ${r.request().method()} ${new URL(r.url()).pathname}`));
      await fakeItems(p, 0);
      shown = p;
      await p.goto('/');
      await p.evaluate((l) => localStorage.setItem('zlm.lang', l), lang);
      await p.reload();
      await p.getByRole('heading', { name: words.who }).waitFor();
      await p.getByRole('button', { name: /Meena/ }).first().click();
      for (const d of '2468') await p.locator('.pad').getByRole('button', { name: d, exact: true }).click();
      const box = p.getByPlaceholder(words.scan);
      await box.waitFor();
      const tabs = await tabNames(p);
      expect(JSON.stringify(tabs) === JSON.stringify(words.tabs), `the cashier's tabs follow the rights: ${JSON.stringify(tabs)}`);
      for (const code of [codes3[0], codes3[1], codes3[0]]) {
        await box.fill(code);
        await box.press('Enter');
      }
      await p.waitForFunction(() => document.querySelectorAll('table.lines tbody tr').length === 2);
      // What a thumb has to reach on the counter.
      const fit = await p.evaluate(() => {
        const small = [];
        for (const el of document.querySelectorAll('button, select, input:not([type=checkbox]):not([type=radio]), label.choice')) {
          const r = el.getBoundingClientRect();
          if (r.width === 0 || getComputedStyle(el).visibility === 'hidden') continue;
          if (r.height < 44 || (el.tagName === 'BUTTON' && r.width < 44)) small.push(`${el.tagName} ${el.getAttribute('name') ?? el.textContent} ${Math.round(r.width)}x${Math.round(r.height)}`);
        }
        const save = document.querySelector('.savebar button').getBoundingClientRect();
        const total = document.querySelector('.savebar .savetotal').getBoundingClientRect();
        const navRows = new Set(Array.from(document.querySelectorAll('nav button')).map((b) => Math.round(b.getBoundingClientRect().top))).size;
        return { width: document.documentElement.scrollWidth, small, saveIn: save.bottom <= innerHeight && save.top >= 0, totalIn: total.bottom <= innerHeight && total.top >= 0, navRows };
      });
      expect(fit.width <= width, `nothing runs off the screen sideways (${fit.width} px at ${width})`);
      if (phone) {
        expect(fit.small.length === 0, `touch targets of 44 px at least: ${fit.small.join('; ')}`);
        expect(fit.saveIn && fit.totalIn, 'the save button and the total are on the screen');
        expect(fit.navRows === 1, `the tabs stay in one row (${fit.navRows})`);
      }
      await p.locator('input[name=mobile]').focus();
      await p.keyboard.press('F2');
      const saved = p.getByRole('status');
      await saved.waitFor();
      expect(await p.evaluate(() => document.activeElement?.getAttribute('name') === 'scan'), 'the scan box has the focus after the save');
      const no = words.billNo.exec((await saved.locator('p').first().textContent()) ?? '')?.[1] ?? '';
      expect(no, 'the saved bill shows its number');
      if (phone) {
        // The saved bill's box and the day's summary both stay readable.
        await p.locator('button.dayopen').click();
        await p.getByTestId('day.bills').waitFor();
        const overlap = await p.evaluate(() => {
          const a = document.querySelector('.saved').getBoundingClientRect();
          const b = document.querySelector('.daysummary').getBoundingClientRect();
          return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
        });
        expect(!overlap, "the saved bill's box does not cover the day's summary");
        await p.locator('button.dayopen').click();
        await box.focus();
      }
      const before = printer.jobs.length;
      await saved.locator('select[name=printer]').selectOption('Office Laser');
      await p.keyboard.press('F4');
      await saved.getByText(words.printed).waitFor({ timeout: 20000 });
      expect(printer.jobs.length === before + 1, 'F4 printed the saved bill once');
      // The next bill's first line takes the saved box away.
      await box.fill(codes3[2]);
      await box.press('Enter');
      await saved.waitFor({ state: 'detached' });
      await openTab(p, words.tabs[2]);
      await p.locator('table.list tbody tr').first().waitFor();
      const width2 = await p.evaluate(() => document.documentElement.scrollWidth);
      expect(width2 <= width, `the bill list fits (${width2} px)`);
      await openTab(p, words.tabs[1]);
      await p.waitForTimeout(300);
      const width3 = await p.evaluate(() => document.documentElement.scrollWidth);
      expect(width3 <= width, `the items fit (${width3} px)`);
      expect(errors.length === 0, `no console errors: ${errors.join(' | ')}`);
      await c.close();
    });
  };
  await cashierDay("a staff cashier's day on a desktop", {
    width: 1280, height: 800, phone: false, lang: 'en',
    words: { who: 'Who is billing?', scan: 'Scan or search item', tabs: ['Counter', 'Items', 'Bills', 'Purchases & orders', 'Parties', 'Vouchers', 'Books', 'Stock', 'Stock audits', 'Imports'], billNo: /Bill (\S+) saved/, printed: 'Printed on Office Laser' },
  });
  for (const width of [360, 390]) {
    await cashierDay(`a staff cashier's day on a ${width} px phone in Arabic`, {
      width, height: 780, phone: true, lang: 'ar',
      words: { who: 'من يصدر الفاتورة؟', scan: 'امسح أو ابحث عن صنف', tabs: ['الكاشير', 'الأصناف', 'الفواتير', 'المشتريات والطلبات', 'الأطراف', 'السندات', 'الدفاتر', 'المخزون', 'جرد المخزون', 'الاستيراد'], billNo: /تم حفظ الفاتورة (\S+)/, printed: 'طُبعت على Office Laser' },
    });
  }

  await booksWalk({
    browser, base, step, ctx,
    signIn: async (p) => {
      await p.getByRole('button', { name: /Owner|المالك/ }).first().click();
      for (const d of '4321') await p.locator('.pad').getByRole('button', { name: d, exact: true }).tap();
    },
  });

  // The first screen on a slow phone: 4x slower CPU and a 1.6 Mb/s, 150 ms
  // network, on from before the page is asked for. Interactive is the
  // moment the sign-in's names answer a tap, on the page's own clock from
  // navigation start (the mark the first script sets once they are drawn
  // with their handlers); a tap answered with the PIN pad proves it. The
  // driver's own time to that tap is printed beside it: it adds the
  // round trips of the driver itself, each slowed as the page is.
  // Reported, not asserted: CI machines vary.
  await step('first screen on a slow phone (reported)', async () => {
    const c = await browser.newContext({ baseURL: base, viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
    const p = await c.newPage();
    shown = p;
    const errors = [];
    p.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
    p.on('pageerror', (e) => errors.push(e.message));
    const cdp = await c.newCDPSession(p);
    await cdp.send('Network.enable');
    await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 150, downloadThroughput: 1.6e6 / 8, uploadThroughput: 0.75e6 / 8 });
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 });
    const t0 = performance.now();
    await p.goto('/');
    await p.getByRole('heading', { name: 'Who is billing?' }).waitFor({ timeout: 30000 });
    await p.getByRole('button', { name: /Meena/ }).first().click();
    await p.locator('.pad').waitFor();
    const wall = Math.round(performance.now() - t0);
    const page = await p.evaluate(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      const mark = performance.getEntriesByName('zlm-first-screen', 'mark')[0];
      const at = (t) => Math.round(t - nav.startTime);
      const paint = performance.getEntriesByName('first-contentful-paint')[0];
      const resources = performance.getEntriesByType('resource');
      return {
        ms: mark ? at(mark.startTime) : null,
        page: at(nav.responseEnd),
        paint: paint ? at(paint.startTime) : null,
        // What was asked before the names answered, and when the last came.
        before: resources.filter((e) => mark && e.startTime < mark.startTime).map((e) => `${new URL(e.name).pathname} ${at(e.responseEnd)} ms`),
        sent: resources.concat([nav]).reduce((n, e) => n + (e.transferSize ?? 0), 0),
        // The page with the first screen in it, compressed as it came (React comes after).
        own: nav.encodedBodySize,
      };
    });
    expect(page.ms !== null, 'the first script marks the moment the sign-in answers a tap');
    console.log(`     first screen interactive at ${page.ms} ms on the page's clock (goal: under 1000 ms); the driver saw the tap answered after ${wall} ms`);
    console.log(`     the page in at ${page.page} ms, first paint at ${page.paint} ms; asked before: ${page.before.join(', ') || 'nothing'}`);
    console.log(`     ${Math.round(page.sent / 1024)} kB over the wire, the page with the first screen ${(page.own / 1024).toFixed(1)} kB`);
    console.log(`figure web_first_screen_ms ${page.ms}`);
    // The PIN typed at once goes in before or after React takes the screen
    // over; either way the cashier reaches the counter, with no errors.
    for (const d of '2468') await p.locator('.pad').getByRole('button', { name: d, exact: true }).tap();
    await p.getByPlaceholder('Scan or search item').waitFor({ timeout: 30000 });
    console.log(`     the counter after the PIN in ${Math.round(performance.now() - t0)} ms from the start`);
    expect(errors.length === 0, `no console errors on the slow phone: ${errors}`);
    await c.close();
  });
  if (itemsLive && listLive) await step('parties on a 360 px phone in Arabic fit the screen', async () => {
    const phone = await browser.newContext({ baseURL: base, viewport: { width: 360, height: 740 }, isMobile: true, hasTouch: true });
    const p = await phone.newPage();
    p.setDefaultTimeout(10000);
    shown = p;
    await p.goto('/');
    await p.evaluate(() => localStorage.setItem('zlm.lang', 'ar'));
    await p.reload();
    await p.getByRole('button', { name: /Owner|المالك/ }).first().click();
    for (const d of '4321') await p.locator('.pad').getByRole('button', { name: d, exact: true }).tap();
    await openTab(p, 'الأطراف');
    await p.locator('table.list tbody tr').first().tap();
    await p.getByRole('dialog').getByTestId('ledgerSums').waitFor();
    const width = await p.evaluate(() => document.documentElement.scrollWidth);
    expect(width <= 360, `a party fits the phone's screen (${width} px)`);
    await phone.close();
  });
  await officeWalk({ browser, step, expect, startProgram, dir, setShown: (p) => (shown = p) });
  if (itemsLive && listLive) await pharmacyWalk({ browser, startProgram, step, expect, api, show: (p) => (shown = p) });
  await walkFloorAndBooks({ browser, startProgram, stopProgram, step, expect, api, show: (p) => (shown = p) });
  if (itemsLive) await stockWalk({ browser, base, step, api, expect, show: (p) => (shown = p), pin: '4321' });
  await jobsWalk({ browser, startProgram, stopProgram, step, expect, api, show: (p) => (shown = p) });
  if (itemsLive) await goodsWalk({ browser, startProgram, step, expect, api, show: (p) => (shown = p) });
} catch (e) {
  failures++;
  console.log(`FAIL ${e?.stack ?? e}`);
}
await finish();
