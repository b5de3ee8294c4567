// A dinner in a restaurant: the owner sets up the menu from a file, two
// waiters take orders on phones, the kitchen display follows live (also
// across a restart of the main computer), a dish is cancelled, tables are
// shifted and joined, and the table is billed at the counter.
import { openTab, phoneCheck } from './tabs.mjs';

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
  await ravi.close();
  await sita.close();
  await owner.close();
}
