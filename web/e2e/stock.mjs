// The stock on screen against the real program: the stock list and an
// item's ledger on a desktop with the workbook download, then a stock audit
// counted on two phone pages at once, each seeing the other's counts live,
// finished by the owner with the differences shown. No page may scroll
// sideways or write an error to the console.
import { openTab } from './tabs.mjs';

// Signs the owner in on a fresh page of a context that asks for PINs.
async function signIn(p, pin) {
  await p.goto('/');
  await p.getByRole('button', { name: /Owner|المالك/ }).first().click();
  for (const d of pin) await p.locator('.pad').getByRole('button', { name: d, exact: true }).click();
  await p.getByPlaceholder('Scan or search item').waitFor();
}

function watchConsole(p, errors) {
  p.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  p.on('pageerror', (e) => errors.push(String(e)));
}

export async function stockWalk({ browser, base, step, api, expect, show, pin }) {
  const items = [
    { name: 'Audit Soap Neem', barcode: '2790000000103', price: 4500, opening: 12 },
    { name: 'Audit Soap Rose', barcode: '2790000000110', price: 4000, opening: 5 },
  ];

  const desk = await browser.newContext({ baseURL: base, viewport: { width: 1280, height: 800 } });
  const d = await desk.newPage();
  d.setDefaultTimeout(10000);
  show(d);
  const deskErrors = [];
  watchConsole(d, deskErrors);

  await step('stock: the stock list and an item ledger on a desktop, with the workbook', async () => {
    await signIn(d, pin);
    for (const it of items) {
      const made = await api(desk, base, 'POST', '/api/items', {
        name: it.name, barcode: it.barcode, price: it.price, taxBp: 0, unit: 'PCS', stockable: true, opening: [{ qty: it.opening, rate: 3000 }],
      });
      expect(made.status === 200 || made.status === 201, `the item ${it.name} is made: ${JSON.stringify(made.json)}`);
    }
    await openTab(d, 'Stock');
    await d.locator('input[name=stockSearch]').fill('Audit Soap');
    const table = d.getByRole('table', { name: 'Stock list' });
    await table.getByRole('cell', { name: 'Audit Soap Rose' }).waitFor();
    // The count and the rows come in the one answer to the search.
    await d.getByTestId('stockSums').filter({ hasText: /^2 items/ }).waitFor();
    expect((await table.locator('tbody tr').count()) === 2, 'the search keeps the two soaps');
    // The value shown is the route's own figure for the same filter.
    const asked = await api(desk, base, 'GET', '/api/reports/stock?q=Audit+Soap&paged=1');
    const value = asked.json?.sums?.value;
    expect(typeof value === 'number' && value > 0, `the route values the soaps: ${JSON.stringify(asked.json?.sums)}`);
    const shown = (value / 100).toFixed(2);
    const sums = await d.getByTestId('stockSums').textContent();
    expect(sums.replace(/,/g, '').includes(shown), `the list shows the route's value ${shown}: ${sums}`);
    const href = await d.getByRole('link', { name: 'Download workbook' }).getAttribute('href');
    const cookie = (await desk.cookies(base)).map((c) => `${c.name}=${c.value}`).join('; ');
    const book = await fetch(`${base}${href}`, { headers: { Cookie: cookie } });
    expect(book.status === 200 && (book.headers.get('content-type') ?? '').includes('spreadsheetml'), `the workbook downloads (${book.status})`);
    await table.getByRole('cell', { name: 'Audit Soap Neem' }).click();
    await d.getByTestId('itemLedgerSums').filter({ hasText: 'Opening 12' }).waitFor();
    expect(deskErrors.length === 0, `no console errors: ${JSON.stringify(deskErrors)}`);
  });
  await desk.close();

  const phone = await browser.newContext({ baseURL: base, viewport: { width: 360, height: 740 }, isMobile: true, hasTouch: true });
  const a = await phone.newPage();
  const b = await phone.newPage();
  const phoneErrors = [];
  for (const p of [a, b]) {
    p.setDefaultTimeout(10000);
    watchConsole(p, phoneErrors);
  }
  const scan = async (p, code) => {
    const box = p.locator('input[name=auditScan]');
    await box.fill(code);
    await box.press('Enter');
  };
  const counted = (p, name) => p.getByRole('button', { name, exact: true }).getByTestId('rowCounted');
  const shows = (p, name, n) => counted(p, name).filter({ hasText: new RegExp(`^${n}$`) }).waitFor();

  await step('stock audit: two phones count at once and see each other live; the owner finishes with the differences', async () => {
    show(a);
    await signIn(a, pin);
    await openTab(a, 'Stock audits');
    await a.getByRole('button', { name: 'Start an audit' }).tap();
    await a.locator('input[name=auditName]').fill('Soap shelf');
    await a.getByRole('form').getByRole('button', { name: 'Start an audit' }).tap();
    await a.locator('input[name=auditScan]').waitFor();
    await a.locator('input[name=auditSearch]').fill('Audit Soap');
    // The second counter opens the same audit on another page (another device).
    await b.goto('/#audits');
    await b.getByRole('button', { name: /Soap shelf/ }).tap();
    await b.locator('input[name=auditSearch]').fill('Audit Soap');
    await b.getByRole('button', { name: 'Audit Soap Rose', exact: true }).waitFor();

    await scan(a, items[0].barcode);
    await a.getByTestId('auditSaid').filter({ hasText: 'Audit Soap Neem: 1 counted, now 1' }).waitFor();
    await scan(a, items[0].barcode);
    await a.getByTestId('auditSaid').filter({ hasText: 'now 2' }).waitFor();
    await shows(b, 'Audit Soap Neem', 2);
    await scan(b, items[1].barcode);
    await shows(a, 'Audit Soap Rose', 1);
    // Undo on the first phone takes back its own last scan, not the other's.
    await a.getByRole('button', { name: 'Undo' }).tap();
    await a.getByTestId('auditSaid').filter({ hasText: /Undone: Audit Soap Neem -1/ }).waitFor();
    await shows(b, 'Audit Soap Neem', 1);
    await shows(b, 'Audit Soap Rose', 1);
    for (const p of [a, b]) {
      const width = await p.evaluate(() => document.documentElement.scrollWidth);
      expect(width <= 360, `the audit fits the phone's screen (${width} px)`);
    }

    await a.getByRole('button', { name: 'Finish and update the stock' }).tap();
    await a.getByRole('form', { name: 'Finish and update the stock' }).getByRole('button', { name: 'Finish and update the stock' }).tap();
    // Neem counted 1 of 12, Rose 1 of 5: both short, by 15 pieces.
    await a.getByTestId('auditDiffs').filter({ hasText: /Short: 2 items, 15 pieces/ }).waitFor();
    await a.getByText(/Stock adjusted on voucher/).waitFor();
    await b.getByText(/Stock adjusted on voucher/).waitFor();
    expect((await b.locator('input[name=auditScan]').count()) === 0, 'the other phone stops counting once the audit is finished');
    const after = await api(phone, base, 'GET', '/api/reports/stock?q=Audit+Soap');
    const stocks = Object.fromEntries((after.json ?? []).map((r) => [r.name, r.stock]));
    expect(stocks['Audit Soap Neem'] === 1 && stocks['Audit Soap Rose'] === 1, `the stock is the count now: ${JSON.stringify(stocks)}`);
    // The stock list on the same phone: rows become cards, nothing runs off sideways.
    await openTab(a, 'Stock');
    await a.getByRole('table', { name: 'Stock list' }).locator('tbody tr').first().waitFor();
    const width = await a.evaluate(() => document.documentElement.scrollWidth);
    expect(width <= 360, `the stock list fits the phone's screen (${width} px)`);
    expect(phoneErrors.length === 0, `no console errors: ${JSON.stringify(phoneErrors)}`);
  });
  await phone.close();
}
