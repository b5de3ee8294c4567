// A GST month and a profit report in a shop of its own: one item with its
// opening stock, two sold on one bill, then GSTR-1 with its blockers, the
// workbook, GSTR-3B and the tax report, and the profit report with the cost
// trail of the bill.
import { openTab } from './tabs.mjs';

export async function walkReports({ browser, startProgram, step, expect, api, show }) {
  const base = await startProgram('books');
  const ctx = await browser.newContext({ baseURL: base, viewport: { width: 1280, height: 900 }, acceptDownloads: true });
  const p = await ctx.newPage();
  p.setDefaultTimeout(10000);
  show(p);
  const errors = [];
  p.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  p.on('pageerror', (e) => errors.push(String(e)));
  const day = new Date();
  const today = `${day.getFullYear()}-${String(day.getMonth() + 1).padStart(2, '0')}-${String(day.getDate()).padStart(2, '0')}`;
  // A kettle at 1,180 with 18% inside the price, 10 in stock bought at 800.
  const price = 118000;
  const rate = 80000;
  const taxable = Math.round((2 * price * 100) / 118);
  const tax = 2 * price - taxable;

  await step('books: a shop sells two kettles from its opening stock', async () => {
    await p.goto('/');
    await p.getByRole('heading', { name: 'Set up your shop' }).waitFor();
    await p.locator('input[name=shopName]').fill('Lakshmi Electricals');
    await p.getByLabel(/Any business/).check();
    await p.locator('select[name=currency]').selectOption('INR');
    await p.getByRole('button', { name: 'Start billing' }).click();
    await p.getByPlaceholder('Scan or search item').waitFor();
    const item = await api(ctx, base, 'POST', '/api/items', {
      name: 'Steel Kettle', barcode: '2790000009991', unit: 'PCS', price, taxBp: 1800, hsn: '85161000',
      opening: [{ qty: 10, rate, date: today }], openingDate: today,
    });
    expect(item.status === 200 || item.status === 201, `the item is made: ${JSON.stringify(item.json)}`);
    const sale = await api(ctx, base, 'POST', '/api/sales', {
      id: crypto.randomUUID().replace(/-/g, ''), vtype: 'sale', billDate: today, party: { name: '', mobile: '' }, attrs: {}, billDisc: 0,
      lines: [{ itemId: item.json.id, qty: 2, price, disc: 0, barcode: '2790000009991', loose: false }],
      payments: [{ mode: 'cash', amount: 2 * price }],
    });
    expect(sale.status === 200 || sale.status === 201, `the bill is saved: ${JSON.stringify(sale.json)}`);
  });

  await step('books: GSTR-1 of the month with its blockers, no portal file, the workbook; GSTR-3B and the tax report', async () => {
    await openTab(p, 'Tax returns');
    const b2cs = p.getByRole('region', { name: '7 B2C small' });
    await b2cs.locator('tbody tr').first().waitFor();
    const row = await b2cs.locator('tbody tr').first().textContent();
    const rupees = (m) => (m / 100).toLocaleString('en-IN', { minimumFractionDigits: 2 });
    expect(row.includes(rupees(taxable)) && row.includes(rupees(tax / 2)), `B2C small holds the bill: ${row}`);
    // The shop has no GSTIN yet: the return says so in red and offers no portal file.
    await p.locator('[data-check=shop_gstin][data-kind=blocker]').waitFor();
    expect((await p.getByText('Portal file (JSON)').count()) === 0, 'no portal file while something blocks it');
    await p.getByText('Fix the points shown in red before making the portal file').waitFor();
    const [book] = await Promise.all([p.waitForEvent('download'), p.getByText('Download workbook').click()]);
    expect(/^GSTR-1-\d{4}-\d\d-01-to-\d{4}-\d\d-\d\d-\d{8}\.xlsx$/.test(book.suggestedFilename()), `the workbook's name: ${book.suggestedFilename()}`);
    await p.getByRole('tab', { name: 'GSTR-3B' }).click();
    const out = p.getByRole('region', { name: '3.1' });
    await out.getByText(rupees(taxable)).first().waitFor();
    await p.getByRole('tab', { name: 'Tax report' }).click();
    await p.getByTestId('taxNet').waitFor();
    expect((await p.getByTestId('taxNet').textContent()) === rupees(tax), 'the net tax is the tax of the bill');
  });

  await step('books: the profit report of the month and the cost trail of the bill', async () => {
    await openTab(p, 'Profit');
    const sums = p.getByTestId('profitSums');
    await sums.waitFor();
    const rupees = (m) => (m / 100).toLocaleString('en-IN', { minimumFractionDigits: 2 });
    await p.waitForFunction((want) => document.querySelector('[data-testid=profitSums] strong')?.textContent === want, rupees(taxable - 2 * rate), { polling: 100 });
    await p.locator('table.list tbody tr').first().click();
    const line = p.getByTestId('costLine').first();
    await line.waitFor();
    const text = await line.textContent();
    expect(text.includes('Steel Kettle') && text.includes(rupees(2 * rate)), `the line shows its cost: ${text}`);
    await p.getByRole('button', { name: 'Item-wise' }).click();
    await p.getByRole('cell', { name: 'Steel Kettle' }).waitFor();
    await p.getByRole('tab', { name: 'Business report' }).click();
    await p.getByTestId('forecastChart').waitFor();
    expect(errors.length === 0, `no console errors: ${JSON.stringify(errors)}`);
  });
  await ctx.close();
}
