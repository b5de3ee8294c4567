// A dinner in a restaurant: the owner sets up the menu from a file, two
// waiters take orders on phones, the kitchen display follows live (also
// across a restart of the main computer), a dish is cancelled, tables are
// shifted and joined, and the table is billed at the counter.
import { openTab, phoneCheck } from './tabs.mjs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { walkReports } from './reports.mjs';

// The restaurant's dinner, then a GST month and a profit report.
export async function walkFloorAndBooks(o) {
  await walkDinner(o);
  await walkReports(o);
}

// Console errors of a page, but for the requests a step breaks on purpose.
function watchConsole(p, errors, allowed) {
  p.on('console', (m) => {
    if (m.type() !== 'error') return;
    const url = m.location()?.url ?? '';
    if (allowed.some((a) => a(url, m.text()))) return;
    errors.push(`${m.text()} ${url}`);
  });
  p.on('pageerror', (e) => errors.push(String(e)));
}

export async function walkDinner({ browser, startProgram, stopProgram, step, expect, api, show }) {
  const base = await startProgram('dine');
  const port = Number(new URL(base).port);
  const errors = [];
  // While the main computer is down on purpose, the pages' calls fail.
  let restarting = false;
  let dropped = 0;
  const allowed = [
    () => restarting,
    (url) => url.includes('/api/dine/kots') && dropped === 1 && ++dropped === 2,
  ];
  const owner = await browser.newContext({ baseURL: base, viewport: { width: 1280, height: 900 } });
  const desk = await owner.newPage();
  desk.setDefaultTimeout(10000);
  watchConsole(desk, errors, allowed);
  show(desk);

  await step('restaurant: first run, the menu read from a file and saved with half and full plates', async () => {
    await desk.goto('/');
    await desk.getByRole('heading', { name: 'Set up your shop' }).waitFor();
    await desk.locator('input[name=shopName]').fill('Zaika Dhaba');
    await desk.getByLabel(/Restaurant/).check();
    await desk.locator('select[name=currency]').selectOption('INR');
    await desk.getByRole('button', { name: 'Start billing' }).click();
    await openTab(desk, 'Floor');
    await desk.getByRole('heading', { name: 'Menu and tables' }).waitFor();
    const csv = 'Category,Dish,Price,Half,Full\nCurries,Shahi Dal,,140,240\nBreads,Tandoori Roti,40,,\n';
    await desk.locator('input[name=menuFile]').setInputFiles({ name: 'menu.csv', mimeType: 'text/csv', buffer: Buffer.from(csv) });
    await desk.getByText('2 dishes read from the file. Check them and save.').waitFor();
    await desk.getByRole('button', { name: 'Save menu' }).click();
    await desk.getByText(/^2 dishes added, 0 already there/).waitFor();
    await desk.getByRole('button', { name: 'Done: open the floor' }).click();
    await desk.getByRole('button', { name: 'Table 12', exact: true }).waitFor();
    const menu = await api(owner, base, 'GET', '/api/dine/menu');
    const dal = (menu.json ?? []).find((d) => d.name === 'Shahi Dal');
    expect(dal && dal.sizes.map((s) => `${s.name} ${s.price}`).join(', ') === 'Half 14000, Full 24000', `the dal has two plates: ${JSON.stringify(dal)}`);
  });

  const kitchen = await owner.newPage();
  kitchen.setDefaultTimeout(10000);
  watchConsole(kitchen, errors, allowed);
  await step('restaurant: the kitchen display opens', async () => {
    await kitchen.goto('/#kitchen');
    await kitchen.getByRole('heading', { name: 'Cooking' }).waitFor();
  });

  const phone = () => browser.newContext({ baseURL: base, viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  const ravi = await phone();
  const a = await ravi.newPage();
  a.setDefaultTimeout(10000);
  watchConsole(a, errors, allowed);
  await step("restaurant: a waiter's phone at 390 px takes an order, and a resend after a lost answer stores it once", async () => {
    show(a);
    await a.goto('/#floor');
    await a.getByRole('button', { name: 'Table 1', exact: true }).tap();
    await a.locator('input[name=waiter]').fill('Ravi');
    await a.locator('input[name=guests]').fill('2');
    await a.getByRole('checkbox', { name: 'Print KOTs on this device' }).uncheck();
    await a.getByTestId('menu').getByText('Shahi Dal').tap();
    const pick = a.getByRole('dialog', { name: 'Shahi Dal' });
    await pick.getByRole('button', { name: /Full/ }).tap();
    await pick.locator('input[name=dishNote]').fill('less spicy');
    await pick.getByRole('button', { name: 'Add' }).tap();
    await a.getByTestId('menu').getByText('Tandoori Roti').tap();
    await a.getByRole('dialog', { name: 'Tandoori Roti' }).getByRole('button', { name: 'Add' }).tap();
    await a.getByRole('button', { name: 'More Tandoori Roti' }).tap();
    const fit = await phoneCheck(a, 390);
    expect(fit.scroll <= 390, `no sideways scrolling (${fit.scroll} px)`);
    expect(fit.small.length === 0, `every target is 44 px: ${fit.small.join('; ')}`);
    // The first send reaches the main computer but its answer is lost.
    await a.route('**/api/dine/kots', async (route) => {
      if (dropped > 0) return route.continue();
      dropped = 1;
      await route.fetch();
      await route.abort('failed');
    });
    await a.getByRole('button', { name: 'Send KOT' }).tap();
    await a.getByText(/The KOT was not sent/).waitFor();
    const t0 = Date.now();
    await a.getByRole('button', { name: 'Send KOT' }).tap();
    await a.getByText('KOT sent to the kitchen').waitFor();
    await a.unroute('**/api/dine/kots');
    const card = kitchen.getByRole('article', { name: 'KOT 1 Table 1', exact: true });
    await card.waitFor();
    console.log(`     the kitchen display showed the ticket ${Date.now() - t0} ms after the send`);
    const floor = await api(owner, base, 'GET', '/api/dine/floor');
    const o = (floor.json?.orders ?? []).find((x) => x.table === '1');
    expect(o && o.qty === 3, `the order holds the dal and two rotis once: ${JSON.stringify(o)}`);
    expect((await kitchen.getByRole('article').count()) === 1, 'one ticket in the kitchen');
    expect((await card.textContent()).includes('less spicy'), 'the note reaches the kitchen');
  });

  await step('restaurant: on a 1280 px kitchen tablet the dish names are at least 28 px, the quantities larger', async () => {
    const card = kitchen.getByRole('article', { name: 'KOT 1 Table 1', exact: true });
    const size = (sel) => card.locator(sel).first().evaluate((el) => parseFloat(getComputedStyle(el).fontSize));
    const name = await size('.kname');
    const qty = await size('.kqty');
    expect(name >= 28, `dish names are ${name} px`);
    expect(qty > name, `quantities (${qty} px) are larger than the names (${name} px)`);
    const shot = join(process.env.ZLM_E2E_SHOTS ?? tmpdir(), 'kitchen-1280.png');
    await kitchen.screenshot({ path: shot });
    console.log(`     the kitchen display at 1280 px: dish names ${name} px, quantities ${qty} px; screenshot ${shot}`);
  });

  await step('restaurant: the kitchen cooks and makes ready; the waiter sees it and serves', async () => {
    const card = kitchen.getByRole('article', { name: 'KOT 1 Table 1', exact: true });
    await card.getByRole('button', { name: 'Start cooking' }).click();
    await kitchen.locator('section[data-state=cooking]').getByRole('article', { name: 'KOT 1 Table 1', exact: true }).waitFor();
    await kitchen.locator('section[data-state=cooking]').getByRole('button', { name: 'Ready' }).click();
    await kitchen.locator('section[data-state=ready]').getByRole('article', { name: 'KOT 1 Table 1', exact: true }).waitFor();
    await a.getByRole('button', { name: 'Served (3)' }).tap();
    await a.getByRole('button', { name: /^Served/ }).waitFor({ state: 'detached' });
  });

  const sita = await phone();
  const b = await sita.newPage();
  b.setDefaultTimeout(10000);
  watchConsole(b, errors, allowed);
  await step('restaurant: the kitchen display follows a second waiter after the main computer restarts', async () => {
    show(b);
    await b.goto('/#floor');
    await b.getByRole('button', { name: 'Table 5', exact: true }).tap();
    await b.locator('input[name=waiter]').fill('Sita');
    await b.getByRole('checkbox', { name: 'Print KOTs on this device' }).uncheck();
    restarting = true;
    await stopProgram('dine');
    await startProgram('dine', port);
    await b.getByTestId('menu').getByText('Tandoori Roti').tap();
    await b.getByRole('dialog', { name: 'Tandoori Roti' }).getByRole('button', { name: 'Add' }).tap();
    await b.getByRole('button', { name: 'Send KOT' }).tap();
    await b.getByText('KOT sent to the kitchen').waitFor();
    // Whether the display reconnected before the ticket or after, it shows it.
    await kitchen.getByRole('article', { name: 'KOT 2 Table 5', exact: true }).waitFor({ timeout: 20000 });
    restarting = false;
  });

  await step('restaurant: shift, join, a dish cancelled with its reason, and the bill at the counter', async () => {
    await b.getByRole('button', { name: 'Shift table' }).tap();
    await b.getByRole('dialog', { name: 'Shift to table' }).getByRole('button', { name: 'Table 6', exact: true }).tap();
    await b.getByRole('heading', { name: 'Table 6', exact: true }).waitFor();
    show(desk);
    await desk.bringToFront();
    await desk.getByRole('button', { name: 'Table 1', exact: true }).click();
    await desk.getByTestId('running').waitFor();
    await desk.getByRole('button', { name: 'Join a table' }).click();
    await desk.getByRole('dialog', { name: 'Join this order into it' }).getByRole('button', { name: 'Table 6', exact: true }).click();
    await desk.waitForFunction(() => document.querySelector('[data-testid=orderQty]')?.textContent === '4', undefined, { polling: 100 });
    await desk.getByRole('button', { name: 'Cancel dishes' }).click();
    const dlg = desk.getByRole('dialog', { name: 'Cancel dishes' });
    await dlg.getByRole('button', { name: 'More Tandoori Roti' }).first().click();
    await dlg.locator('input[name=cancelReason]').fill('Guest is full');
    await dlg.getByRole('button', { name: 'Cancel dishes' }).click();
    await desk.waitForFunction(() => document.querySelector('[data-testid=orderQty]')?.textContent === '3', undefined, { polling: 100 });
    await kitchen.getByText('Cancelled: Guest is full').waitFor();
    // The cancel's ticket is printed by itself.
    await desk.getByText(/^KOT \d+ sent to \S/).waitFor();
    const order = (await api(owner, base, 'GET', '/api/dine/floor')).json.orders.find((x) => x.table === '1');
    // Prices before tax: one full dal and two rotis with 5% on each line,
    // rounded to the rupee.
    const want = Math.round((24000 * 1.05 + 2 * 4000 * 1.05) / 100) * 100;
    expect(order.total === want, `the order's total is ${order.total}, ${want} expected`);
    await desk.getByRole('button', { name: 'Bill', exact: true }).click();
    const bill = desk.getByRole('dialog', { name: 'Bill' });
    await bill.getByTestId('billTotal').waitFor();
    await bill.getByRole('button', { name: 'Save bill' }).click();
    await desk.getByText(/Bill \S+ saved/).waitFor();
    await desk.getByText('This order is billed.').waitFor();
    const sales = await api(owner, base, 'GET', '/api/sales?paged=1');
    const rows = Array.isArray(sales.json) ? sales.json : sales.json?.rows ?? [];
    expect(rows.length === 1 && rows[0].total === want, `one bill for the table: ${JSON.stringify(rows.map((r) => r.total))}`);
    expect(errors.length === 0, `no console errors: ${JSON.stringify(errors)}`);
  });

  await step('restaurant in Arabic: a signed-in waiter takes an order in her own name, is offered no Bill, and reads no English', async () => {
    const made = await api(owner, base, 'POST', '/api/users', { name: 'Salma', pin: '1357', perms: { job: 'waiter' } });
    expect(made.status === 201, `the waiter is made: ${made.status} ${JSON.stringify(made.json)}`);
    const pin = await api(owner, base, 'PUT', '/api/users/admin', { name: 'Admin', pin: '9090' });
    expect(pin.status === 200, `the owner has a PIN: ${pin.status} ${JSON.stringify(pin.json)}`);
    const mode = await api(owner, base, 'PUT', '/api/auth/mode', { mode: 'all' });
    expect(mode.status === 200, `PINs everywhere: ${mode.status} ${JSON.stringify(mode.json)}`);
    const c = await phone();
    const p = await c.newPage();
    p.setDefaultTimeout(10000);
    const mine = [];
    watchConsole(p, mine, []);
    show(p);
    // The words the shop typed itself (its name, dishes, people, printers) may
    // be in any language; every other word on the screen must be Arabic.
    const english = () => p.evaluate(() => {
      const data = ['Zaika Dhaba', 'Curries', 'Breads', 'Tandoori Roti', 'Shahi Dal', 'Salma', 'Office Laser'];
      const seen = [];
      const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n; n = walk.nextNode()) {
        const el = n.parentElement;
        if (!el || el.closest('select, script, style') || !el.checkVisibility()) continue;
        let text = n.textContent ?? '';
        for (const d of data) text = text.split(d).join('');
        if (/[A-Za-z]{2,}/.test(text)) seen.push(text.trim());
      }
      for (const el of document.querySelectorAll('input[placeholder], [aria-label]')) {
        const text = `${el.getAttribute('placeholder') ?? ''} ${el.getAttribute('aria-label') ?? ''}`;
        let rest = text;
        for (const d of data) rest = rest.split(d).join('');
        if (el.checkVisibility() && /[A-Za-z]{2,}/.test(rest)) seen.push(text.trim());
      }
      return seen;
    });
    try {
      await p.goto('/');
      await p.evaluate(() => localStorage.setItem('zlm.lang', 'ar'));
      await p.reload();
      await p.getByRole('heading', { name: 'من يصدر الفاتورة؟' }).waitFor();
      await p.getByRole('button', { name: 'المالك' }).first().waitFor();
      let found = await english();
      expect(found.length === 0, `no English on the sign-in screen: ${JSON.stringify(found)}`);
      await p.getByRole('button', { name: /Salma/ }).first().tap();
      for (const d of '1357') await p.locator('.pad').getByRole('button', { name: d, exact: true }).tap();
      await p.getByRole('button', { name: 'طاولة 3', exact: true }).tap();
      expect((await p.locator('input[name=waiter]').inputValue()) === 'Salma', 'the order is taken in the waiter\'s own name');
      // No printer is chosen on this phone: it prints nothing by itself.
      expect(!(await p.getByRole('checkbox', { name: 'طباعة تذاكر المطبخ من هذا الجهاز' }).isChecked()), 'tickets do not print by themselves');
      await p.getByTestId('menu').getByText('Tandoori Roti').tap();
      await p.getByRole('dialog', { name: 'Tandoori Roti' }).getByRole('button', { name: 'إضافة' }).tap();
      await p.getByRole('button', { name: 'إرسال التذكرة' }).tap();
      await p.getByText('أرسلت التذكرة إلى المطبخ').waitFor();
      await p.getByTestId('running').waitFor();
      expect((await p.getByRole('button', { name: 'الفاتورة', exact: true }).count()) === 0, 'a waiter is offered no Bill');
      const order = (await api(c, base, 'GET', '/api/dine/floor')).json?.orders?.find((o) => o.table === '3');
      expect(order?.status === 'open' && order?.waiter === 'Salma', `the order is open in her name: ${JSON.stringify(order)}`);
      found = await english();
      expect(found.length === 0, `no English on the order screen: ${JSON.stringify(found)}`);
      const fit = await phoneCheck(p, 390);
      expect(fit.scroll <= 390, `no sideways scrolling (${fit.scroll} px)`);
      expect(mine.length === 0, `no console errors: ${JSON.stringify(mine)}`);
    } finally {
      await c.close();
    }
  });
  await ravi.close();
  await sita.close();
  await owner.close();
}
