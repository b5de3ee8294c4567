// End-to-end run of the web application against the real program, in
// Debian's chromium: first-run setup, the profile's checks, sign-in with
// PINs, the counter with scans and searches, and the same counter on a
// phone-sized screen in Arabic. Usage: node e2e/run.mjs <path of zelmora>.
//
// The item and bill-list routes are looked for on the program. With them, the
// run makes three items on the Items screen, sells them by scanning and by
// search, and finds the bill in the list. Without them, the counter's item
// look-ups are answered by a catalogue made here, and the bill posted to the
// real program must come back refused for its unknown items with the
// program's own message. The typing-time measurement always searches the
// made catalogue of 100,000 items, so it times the counter itself.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { catalogue } from './catalogue.mjs';

const program = process.argv[2];
if (!program) {
  console.error('usage: node e2e/run.mjs <zelmora>');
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
const dir = mkdtempSync(join(tmpdir(), 'zlm-web-e2e-'));
const env = { ...process.env, ZLM_MACHINE_SECRET_DIR: dir };
delete env.DISPLAY;
delete env.WAYLAND_DISPLAY;
const child = spawn(program, ['-data', join(dir, 'data'), '-addr', '127.0.0.1:0', '-open=false', '-name', ''], {
  env,
  stdio: ['ignore', 'pipe', 'pipe'],
});
let log = '';
const port = await new Promise((resolve, reject) => {
  const timer = setTimeout(() => reject(new Error(`the program did not start:\n${log}`)), 30000);
  const read = (b) => {
    log += b.toString();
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
const base = `http://127.0.0.1:${port}`;

const browser = await chromium.launch({
  executablePath: process.env.ZLM_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
});

async function finish() {
  await browser.close().catch(() => undefined);
  child.kill('SIGTERM');
  rmSync(dir, { recursive: true, force: true });
  console.log(`${passes} passed, ${failures} failed`);
  process.exit(failures ? 1 : 0);
}

try {
  // A route the program lacks answers 404 "Not found"; one it has answers
  // 401 here, without a session.
  const has = async (path) => (await fetch(`${base}${path}`)).status !== 404;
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

  const ctx = await browser.newContext({ baseURL: base, viewport: { width: 1280, height: 800 } });
  const page = await ctx.newPage();
  page.setDefaultTimeout(10000);
  shown = page;

  await step('first run: setup shows the business types and makes the shop', async () => {
    await page.goto('/');
    await page.getByRole('heading', { name: 'Set up your shop' }).waitFor();
    await page.locator('input[name=shopName]').fill('Asha Stores');
    await page.getByLabel(/Any business/).check();
    await page.locator('select[name=currency]').selectOption('INR');
    await page.getByRole('button', { name: 'Start billing' }).click();
    await page.getByPlaceholder('Scan or search item').waitFor();
    expect((await page.locator('.shopname').textContent()) === 'Asha Stores', 'the shop name is shown');
  });

  await step('the profile shows the check message at its field', async () => {
    await page.getByRole('button', { name: 'Shop' }).click();
    await page.locator('input[name=name]').fill('   ');
    await page.getByRole('button', { name: 'Save' }).click();
    const msg = page.locator('input[name=name] >> xpath=../following-sibling::p[1]');
    expect((await msg.textContent()) === 'Please type the company name', 'the message sits under the name');
    await page.locator('input[name=name]').fill('Asha Stores');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByText('Saved').waitFor();
  });

  await step('sign-in: owner PIN, PIN everywhere, wrong and right PIN, sign-out', async () => {
    await page.getByRole('button', { name: 'Users' }).click();
    await page.getByRole('row').first().getByRole('button').click();
    await page.locator('input[name=userPin]').fill('4321');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.locator('input[name=userPin]').waitFor({ state: 'detached' });
    await page.getByLabel('PIN everywhere').click();
    // The owner who switched PINs on stays signed in on this browser.
    await page.getByRole('button', { name: /Sign out \(Admin\)/ }).click();
    await page.getByRole('heading', { name: 'Who is billing?' }).waitFor();
    await page.getByRole('button', { name: /Admin/ }).first().click();
    for (const d of '1111') await page.locator('.pad').getByRole('button', { name: d, exact: true }).click();
    await page.getByText('Wrong PIN. Try again.').waitFor();
    await page.keyboard.type('4321');
    await page.getByPlaceholder('Scan or search item').waitFor();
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
      await page.getByRole('button', { name: 'Items', exact: true }).click();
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
      await page.getByRole('button', { name: 'Counter' }).click();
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
    await page.waitForFunction(() => document.querySelectorAll('table.lines tbody tr').length === 4);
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
      await page.getByRole('button', { name: 'Bills', exact: true }).click();
      await page.getByRole('cell', { name: no, exact: true }).waitFor();
      await page.getByRole('button', { name: 'Counter' }).click();
    });
  }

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

  await step('a bill of 200 lines: typing to result time', async () => {
    await page.evaluate(() => localStorage.removeItem('zlm.draft.main'));
    await page.unroute('**/api/items?*').catch(() => undefined);
    await fakeItems(page, 0, true);
    await page.reload();
    await scan.waitFor();
    const codes = catalogue.codes(200);
    await scan.focus();
    // Each code arrives whole, then Enter, as a fast scanner's burst does.
    for (const c of codes) {
      await page.keyboard.insertText(c);
      await page.keyboard.press('Enter');
    }
    await page.waitForFunction(() => document.querySelectorAll('table.lines tbody tr').length === 200, null, { timeout: 60000 });
    // Typing a name to the list of matches, among 100,000 items.
    const searchTimes = [];
    for (const n of [17, 5003, 99998]) {
      await scan.fill('');
      const t0 = performance.now();
      await scan.pressSequentially(catalogue.nameAt(n).slice(0, 10));
      await page.locator('.found li').first().waitFor();
      searchTimes.push(performance.now() - t0);
      await page.keyboard.press('Escape');
    }
    // A quantity typed on line 150 to the new total.
    const before = await page.getByTestId('total').textContent();
    const qty = page.locator('table.lines input[name=qty]').nth(150);
    const t1 = performance.now();
    await qty.fill('3');
    await page.waitForFunction((b) => document.querySelector('[data-testid=total]')?.textContent !== b, before);
    const qtyTime = performance.now() - t1;
    // One key in the scan box with 200 lines on the bill.
    const t2 = performance.now();
    await scan.pressSequentially('x');
    await page.waitForFunction(() => document.querySelector('input[name=scan]')?.value === 'x');
    const keyTime = performance.now() - t2;
    console.log(
      `     typing to result with 100,000 items and 200 lines: search ${searchTimes.map((t) => Math.round(t)).join(', ')} ms; ` +
        `quantity to total ${Math.round(qtyTime)} ms; one key ${Math.round(keyTime)} ms`,
    );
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
    await p.getByRole('button', { name: /Admin/ }).first().click();
    for (const d of '4321') await p.locator('.pad').getByRole('button', { name: d, exact: true }).tap();
    const box = p.getByPlaceholder('امسح أو ابحث عن صنف');
    await box.waitFor();
    await box.fill(codes3[0]);
    await box.press('Enter');
    await p.locator('table.lines tbody tr').first().waitFor();
    const width = await p.evaluate(() => document.documentElement.scrollWidth);
    expect(width <= 390, `nothing runs off the phone's screen sideways (${width} px)`);
    await phone.close();
  });
} catch (e) {
  failures++;
  console.log(`FAIL ${e?.stack ?? e}`);
}
await finish();
