// The goods voucher form against the real program: a pharmacy working in
// Hindi buys two medicines in batches from a supplier with a GSTIN and
// sends one strip back, and GSTR-3B takes the tax as eligible; a garment
// shop takes a sale order and bills part of it; a supplier's bill sheet made
// with openpyxl becomes a purchase with one line matched by a similar name
// and one new item, and the supplier's next bill, a PDF, is read in the
// browser. No page writes an error to the console, and the form fits a
// 360 px phone.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openTab } from './tabs.mjs';
import { miniPdf } from './minipdf.mjs';

function watchConsole(p, errors) {
  p.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  p.on('pageerror', (e) => errors.push(String(e)));
}

const localDay = (d = new Date()) =>
  `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;

// A shop of the business type on a fresh program, its owner at the counter.
async function newShop({ browser, startProgram, folder, name, sector, width = 1280 }) {
  const url = await startProgram(folder);
  const ctx = await browser.newContext({ baseURL: url, viewport: { width, height: 900 } });
  const p = await ctx.newPage();
  p.setDefaultTimeout(10000);
  await p.goto('/');
  await p.getByRole('heading', { name: 'Set up your shop' }).waitFor();
  await p.locator('input[name=shopName]').fill(name);
  await p.getByLabel(sector).check();
  await p.locator('select[name=currency]').selectOption('INR');
  await p.getByRole('button', { name: 'Start billing' }).click();
  await p.getByPlaceholder('Scan or search item').waitFor();
  return { url, ctx, p };
}

async function makeItems(api, ctx, url, expect, items) {
  const out = {};
  for (const it of items) {
    const r = await api(ctx, url, 'POST', '/api/items', { stockable: true, ...it });
    expect(r.status === 200 || r.status === 201, `the item ${it.name} is made: ${JSON.stringify(r.json)}`);
    out[it.name] = r.json;
  }
  return out;
}

const line = (p, n) => p.locator(`fieldset[data-line="${n}"]`);

async function scan(p, code) {
  const before = await p.locator('fieldset[data-line]').count();
  await p.locator('input[name=scan]').fill(code);
  await p.locator('input[name=scan]').press('Enter');
  await line(p, before + 1).waitFor();
}

export async function goodsWalk({ browser, startProgram, step, expect, api, show }) {
  const today = localDay();

  await step('goods: a pharmacy in Hindi buys two medicines in batches from a supplier with a GSTIN, returns one strip, and GSTR-3B takes the tax as eligible', async () => {
    const { url, ctx, p } = await newShop({ browser, startProgram, folder: 'goods-pharmacy', name: 'Sehat Medical', sector: /Medical Store/ });
    show(p);
    const errors = [];
    watchConsole(p, errors);
    const items = await makeItems(api, ctx, url, expect, [
      { name: 'Paracip 500', barcode: '8901000000011', price: 2000, cost: 1000, taxBp: 1200, unit: 'STRIP', track: 'batch' },
      { name: 'Azee 250', barcode: '8901000000028', price: 9000, cost: 6000, taxBp: 1200, unit: 'STRIP', track: 'batch' },
    ]);
    // A registered shop in Maharashtra, so its returns take input tax.
    const company = (await api(ctx, url, 'GET', '/api/config')).json.company;
    const put = await api(ctx, url, 'PUT', '/api/company', { ...company, taxId: '27AABCS1234K1ZG', state: 'Maharashtra' });
    expect(put.status === 200, `the shop's GSTIN is kept: ${JSON.stringify(put.json)}`);
    await p.locator('header select:has(option[value=hi])').selectOption('hi');
    await p.getByPlaceholder('स्कैन करें या सामान खोजें').waitFor();
    await openTab(p, 'खरीद और ऑर्डर');
    expect((await p.locator('select[name=goodsType]').inputValue()) === 'purchase', 'the owner starts on a purchase');
    await p.locator('input[name=partyFind]').fill('Shiv Pharma Distributors');
    await p.locator('input[name=partyFind]').press('Enter');
    await p.locator('input[name=partyTaxId]').fill('27AAPFU0939F1ZV');
    await p.locator('input[name=refNo]').fill('SP/881');
    await p.locator('input[name=refDate]').fill(today);
    await scan(p, '8901000000011');
    await line(p, 1).locator('input[name=qty]').fill('10');
    await line(p, 1).locator('input[name=rate]').fill('12.50');
    await line(p, 1).locator('input[name=mrp]').fill('20');
    await line(p, 1).locator('input[name=batch]').fill('pc24a');
    await line(p, 1).locator('input[name=expiry]').fill('2027-08');
    // What is typed stays in the browser through a reload.
    await p.reload();
    await line(p, 1).waitFor();
    expect((await line(p, 1).locator('input[name=batch]').inputValue()) === 'pc24a', 'the typed batch is kept through a reload');
    expect((await p.locator('input[name=partyTaxId]').inputValue()) === '27AAPFU0939F1ZV', 'the supplier is kept through a reload');
    await scan(p, '8901000000028');
    await line(p, 2).locator('input[name=qty]').fill('5');
    await line(p, 2).locator('input[name=rate]').fill('60');
    await line(p, 2).locator('input[name=batch]').fill('AZ9');
    // A new batch of a medicine needs its expiry: said at the field, in Hindi.
    await p.keyboard.press('F2');
    await line(p, 2).getByText('Azee 250: बैच AZ9 की एक्सपायरी लिखें').waitFor();
    await line(p, 2).locator('input[name=expiry]').fill('2027-03');
    await p.keyboard.press('F2');
    await p.getByRole('status').getByText(/खरीद बिल PU-1 सेव हुआ/).waitFor();
    // The stock, the batches and the supplier's account show at once.
    const after = p.getByTestId('afterSave');
    await after.getByTestId('stockNow').filter({ hasText: 'Paracip 500' }).filter({ hasText: 'PC24A (2027-08): 10' }).waitFor();
    await after.getByTestId('stockNow').filter({ hasText: 'Azee 250' }).filter({ hasText: 'AZ9 (2027-03): 5' }).waitFor();
    await after.getByTestId('accountNow').filter({ hasText: 'Shiv Pharma Distributors' }).waitFor();
    const list = await api(ctx, url, 'GET', '/api/sales?types=purchase&paged=1');
    const pu = (await api(ctx, url, 'GET', `/api/sales/${list.json.rows[0].id}`)).json;
    expect(pu.refNo === 'SP/881' && pu.partyName === 'Shiv Pharma Distributors' && pu.due === pu.total && pu.total > 0,
      `the purchase is on credit with the supplier's bill: ${JSON.stringify({ refNo: pu.refNo, party: pu.partyName, due: pu.due, total: pu.total })}`);
    expect(JSON.stringify(pu.lines.map((l) => [l.itemId, l.qty, l.price, l.batch, l.expiry])) ===
      JSON.stringify([[items['Paracip 500'].id, 10, 1250, 'PC24A', '2027-08'], [items['Azee 250'].id, 5, 6000, 'AZ9', '2027-03']]),
      `the lines keep their batches: ${JSON.stringify(pu.lines)}`);
    const party = (await api(ctx, url, 'GET', `/api/parties/${pu.partyId}`)).json;
    expect(party?.attrs?.taxId === '27AAPFU0939F1ZV', `the supplier keeps the GSTIN where the returns read it: ${JSON.stringify(party?.attrs)}`);

    // One strip of Paracip goes back against the purchase, from the bill list.
    await openTab(p, 'बिल');
    await p.locator('table.list tbody tr').filter({ hasText: 'PU-1' }).click();
    await p.getByRole('dialog').getByRole('button', { name: 'माल वापसी' }).click();
    expect((await p.locator('select[name=goodsType]').inputValue()) === 'purchase_return', 'the form opens on a purchase return');
    await line(p, 1).locator('input[name=qty]').fill('1');
    await p.keyboard.press('F2');
    await p.getByRole('status').getByText(/खरीद वापसी PR-1 सेव हुआ/).waitFor();
    await p.getByTestId('afterSave').getByTestId('stockNow').filter({ hasText: 'PC24A (2027-08): 9' }).waitFor();
    const prs = await api(ctx, url, 'GET', '/api/sales?types=purchase_return&paged=1');
    const pr = (await api(ctx, url, 'GET', `/api/sales/${prs.json.rows[0].id}`)).json;
    expect(pr.returnOfId === pu.id && pr.lines.length === 1 && pr.lines[0].qty === 1 && pr.lines[0].batch === 'PC24A',
      `the return takes one strip of the batch back: ${JSON.stringify({ of: pr.returnOfId, lines: pr.lines })}`);

    // GSTR-3B of the month takes the supplier's tax as eligible input tax,
    // less the strip sent back, all of it CGST and SGST (both in state 27):
    // 10 × 12.50 + 5 × 60.00 − 1 × 12.50 = 412.50 at 12 %, 49.50 of tax.
    await openTab(p, 'टैक्स रिटर्न');
    await p.getByRole('tab', { name: 'GSTR-3B' }).click();
    await p.locator('input[name=month]').fill(today.slice(0, 7));
    const itc = p.getByRole('region', { name: '4', exact: true });
    const figures = async (label) => (await itc.getByRole('row').filter({ hasText: label }).locator('td.num').allTextContents()).map((x) => x.replace(/[^\d.-]/g, ''));
    await itc.getByRole('row').filter({ hasText: 'बाकी सब ITC' }).waitFor();
    const eligible = await figures('बाकी सब ITC');
    expect(JSON.stringify(eligible) === JSON.stringify(['412.50', '0.00', '24.75', '24.75']), `the purchase's tax is eligible input tax: ${JSON.stringify(eligible)}`);
    const ineligible = await figures('अयोग्य ITC');
    expect(JSON.stringify(ineligible) === JSON.stringify(['0.00', '0.00', '0.00', '0.00']), `none of it is ineligible: ${JSON.stringify(ineligible)}`);
    expect(errors.length === 0, `no console errors: ${errors.join(' | ')}`);
    await ctx.close();
  });

  await step('goods: a garment shop takes a sale order and bills part of it; the form fits a 360 px phone', async () => {
    const { url, ctx, p } = await newShop({ browser, startProgram, folder: 'goods-garments', name: 'Libaas', sector: /Garments/ });
    show(p);
    const errors = [];
    watchConsole(p, errors);
    await makeItems(api, ctx, url, expect, [
      { name: 'Cotton Kurta', barcode: '8902000000019', price: 50000, cost: 30000, taxBp: 500, unit: 'PCS', opening: [{ qty: 20, rate: 30000, date: today }], openingDate: today },
      { name: 'Silk Dupatta', barcode: '8902000000026', price: 50000, cost: 30000, taxBp: 500, unit: 'PCS', opening: [{ qty: 20, rate: 30000, date: today }], openingDate: today },
    ]);
    await openTab(p, 'Purchases & orders');
    await p.locator('select[name=goodsType]').selectOption('sale_order');
    // Keyboard first: Alt+P to the party, Enter on to the next field.
    await p.keyboard.press('Alt+p');
    await p.keyboard.type('Meena');
    await p.keyboard.press('Enter');
    await p.locator('input[name=partyMobile]').fill('9876543210');
    await p.keyboard.press('Alt+s');
    await p.keyboard.type('8902000000019');
    await p.keyboard.press('Enter');
    await line(p, 1).waitFor();
    await line(p, 1).locator('input[name=qty]').fill('4');
    await scan(p, '8902000000026');
    await line(p, 2).locator('input[name=qty]').fill('2');
    await p.locator('select[name=payMode]').selectOption('cash');
    await p.locator('input[name=paid]').fill('500');
    await p.getByRole('button', { name: /Save Sale order/ }).click();
    await p.getByRole('status').getByText('Sale order SO-1 saved').waitFor();

    // From the bill list: three of the four kurtas, no dupatta, on a bill.
    await openTab(p, 'Bills');
    await p.locator('table.list tbody tr').filter({ hasText: 'SO-1' }).click();
    await p.getByRole('dialog').getByRole('button', { name: 'Make into Sale bill' }).click();
    expect((await p.locator('select[name=goodsType]').inputValue()) === 'sale', 'the form opens on a sale bill');
    await p.getByText('From SO-1').waitFor();
    await line(p, 1).locator('input[name=qty]').fill('3');
    await p.getByRole('button', { name: 'Remove Silk Dupatta' }).click();
    await p.locator('select[name=payMode]').selectOption('cash');
    await p.keyboard.press('F2');
    await p.getByRole('status').getByText('Sale bill SL-1 saved').waitFor();
    const bills = await api(ctx, url, 'GET', '/api/sales?types=sale&paged=1');
    const bill = (await api(ctx, url, 'GET', `/api/sales/${bills.json.rows[0].id}`)).json;
    // Three kurtas; the advance of 500.00 taken over, the rest paid now.
    expect(bill.total >= 150000 && bill.adjusted === 50000 && bill.paid === bill.total - 50000 && bill.due === 0 && bill.lines.length === 1 && bill.lines[0].qty === 3,
      `the bill takes part of the order and its advance: ${JSON.stringify({ total: bill.total, adjusted: bill.adjusted, paid: bill.paid, due: bill.due, lines: bill.lines.length })}`);
    const orders = await api(ctx, url, 'GET', '/api/sales?types=sale_order&paged=1');
    const so = (await api(ctx, url, 'GET', `/api/sales/${orders.json.rows[0].id}`)).json;
    expect(so.convertedTo === 'SL-1', `the order is closed into the bill: ${so.convertedTo}`);

    // The same form on a 360 px phone: no sideways scroll, 44 px targets.
    const phone = await browser.newContext({ baseURL: url, viewport: { width: 360, height: 740 }, isMobile: true, hasTouch: true });
    const m = await phone.newPage();
    m.setDefaultTimeout(10000);
    watchConsole(m, errors);
    await m.goto('/');
    await openTab(m, 'Purchases & orders');
    await m.locator('select[name=goodsType]').selectOption('purchase');
    await scan(m, '8902000000019');
    await m.locator('input[name=partyFind]').fill('Tex');
    const width = await m.evaluate(() => document.documentElement.scrollWidth);
    expect(width <= 360, `the goods form fits the phone (${width} px)`);
    const small = await m.evaluate(() =>
      Array.from(document.querySelectorAll('main.goods button, main.goods input:not([type=checkbox]):not([type=file]), main.goods select'))
        .filter((e) => e.getBoundingClientRect().height > 0 && e.getBoundingClientRect().height < 44)
        .map((e) => e.getAttribute('name') || e.textContent));
    expect(small.length === 0, `every target is 44 px high: ${JSON.stringify(small)}`);
    await phone.close();
    expect(errors.length === 0, `no console errors: ${errors.join(' | ')}`);
    await ctx.close();
  });

  await step("goods: a supplier's bill sheet becomes a purchase, one line by a similar name and one new item; the next bill comes as a PDF", async () => {
    const { url, ctx, p } = await newShop({ browser, startProgram, folder: 'goods-grocer', name: 'Annapurna Kirana', sector: /Any business/ });
    show(p);
    const errors = [];
    watchConsole(p, errors);
    const items = await makeItems(api, ctx, url, expect, [
      { name: 'Sona Masoori Rice', barcode: '8903000000018', price: 6500, cost: 5000, taxBp: 500, unit: 'KGS' },
      { name: 'Kurkure Masala', barcode: '8903000000025', price: 2000, cost: 1500, taxBp: 1200, unit: 'PCS' },
    ]);
    const dir = mkdtempSync(join(tmpdir(), 'zlm-goods-sheet-'));
    const file = join(dir, 'annapurna-bill.xlsx');
    // The sheet as a supplier's own spreadsheet program would write it.
    const rows = [
      ['Supplier', 'Annapurna Traders'], ['GSTIN', '29AAACA1234B1Z5'], ['Bill No', 'AT/77'], ['Bill Date', today.split('-').reverse().join('/')],
      [], ['Item Name', 'Qty', 'Rate', 'GST %', 'MRP'],
      ['Sona Masoori Rice Premium', 10, 52, 5, 65], ['Makhana Phool Roasted', 5, 120, 5, null], ['Total', 15, null, null, null],
    ];
    writeFileSync(join(dir, 'sheet.json'), JSON.stringify([rows]));
    execFileSync('/usr/bin/python3', [fileURLToPath(new URL('../../tests/support/write_xlsx.py', import.meta.url)), join(dir, 'sheet.json'), file]);
    await openTab(p, 'Purchases & orders');
    // The bytes are handed over as they are; the file's folder goes at once.
    const bytes = readFileSync(file);
    rmSync(dir, { recursive: true, force: true });
    await p.locator('input[name=goodsSheet]').setInputFiles({ name: 'annapurna-bill.xlsx', mimeType: 'application/octet-stream', buffer: bytes });
    await p.getByRole('status').getByText('2 lines read from the bill. Check each one.').waitFor();
    expect((await p.locator('input[name=refNo]').inputValue()) === 'AT/77', 'the bill number is filled');
    expect((await p.locator('input[name=refDate]').inputValue()) === today, 'the bill date is filled');
    expect((await p.locator('input[name=partyName]').inputValue()) === 'Annapurna Traders', 'the supplier is filled');
    await line(p, 1).getByText('A similar name: please check').waitFor();
    expect((await line(p, 1).locator('legend').textContent()).includes('Sona Masoori Rice'), 'the first line is the rice');
    expect((await line(p, 1).locator('input[name=rate]').inputValue()) === '52.00', "the bill's rate stays");
    await line(p, 2).getByText('No item found').waitFor();
    // Saving with a line not tied to an item says so at the line.
    await p.keyboard.press('F2');
    await line(p, 2).getByText('Makhana Phool Roasted: choose the item, or make it a new item').waitFor();
    await line(p, 2).getByRole('button', { name: 'Make it a new item' }).click();
    await line(p, 2).getByRole('button', { name: 'Make it a new item' }).waitFor({ state: 'detached' });
    await p.keyboard.press('F2');
    await p.getByRole('status').getByText(/Purchase bill PU-1 saved · 2 names remembered for this supplier/).waitFor();
    const list = await api(ctx, url, 'GET', '/api/sales?types=purchase&paged=1');
    const pu = (await api(ctx, url, 'GET', `/api/sales/${list.json.rows[0].id}`)).json;
    const dal = (await api(ctx, url, 'GET', '/api/items?q=Makhana')).json.find((i) => i.name === 'Makhana Phool Roasted');
    expect(dal && pu.refNo === 'AT/77' && pu.partyName === 'Annapurna Traders' &&
      JSON.stringify(pu.lines.map((l) => [l.itemId, l.qty, l.price, l.taxBp])) === JSON.stringify([[items['Sona Masoori Rice'].id, 10, 5200, 500], [dal.id, 5, 12000, 500]]),
      `the purchase holds the rice and the new dal: ${JSON.stringify(pu.lines?.map((l) => [l.name, l.qty, l.price]))}`);
    // The names confirmed are known the next time this supplier's bill comes.
    const again = await api(ctx, url, 'POST', '/api/bills/match', {
      supplier: { name: 'Annapurna Traders', taxId: '29AAACA1234B1Z5' },
      lines: [{ name: 'Sona Masoori Rice Premium', code: '' }, { name: 'Makhana Phool Roasted', code: '' }],
    });
    expect(JSON.stringify(again.json.items.map((x) => [x.item?.id, x.how])) === JSON.stringify([[items['Sona Masoori Rice'].id, 'learnt'], [dal.id, 'learnt']]) &&
      again.json.party?.name === 'Annapurna Traders',
      `the supplier and the rice's name are known now: ${JSON.stringify(again.json)}`);

    // The next bill comes as a PDF. Its reader is fetched only now, from the
    // program itself. A scan has no text to read, and says so.
    const fetched = [];
    p.on('request', (r) => fetched.push(r.url()));
    expect(!(await p.evaluate(() => performance.getEntriesByType('resource').some((e) => /\/assets\/pdf/.test(e.name)))),
      'the PDF reader is not loaded before a PDF is chosen');
    await p.locator('input[name=goodsSheet]').setInputFiles({ name: 'scan.pdf', mimeType: 'application/pdf', buffer: miniPdf(['scan']) });
    await p.getByRole('alert').getByText('This PDF has no text to read (it may be a scan).', { exact: false }).waitFor();
    expect(await p.locator('fieldset[data-line]').count() === 0, 'a scan adds no lines');
    // A PDF made by the supplier's billing program is read in the browser:
    // the rice by the name learnt from the sheet, the snack by its own name
    // (set in two pieces, as such programs often write it).
    const dated = today.split('-').reverse().join('/');
    const pdf = miniPdf([[
      ['ANNAPURNA TRADERS', 40, 800], ['GSTIN: 29AAACA1234B1Z5', 330, 800],
      ['Invoice No: AT/78', 40, 785], [`Date: ${dated}`, 330, 785],
      ['Sr', 30, 750], ['Item', 60, 750], ['Qty', 300, 750], ['Rate', 360, 750], ['Amount', 440, 750],
      ['1', 30, 735], ['Sona Masoori Rice Premium', 60, 735], ['10', 300, 735], ['52.00', 360, 735], ['520.00', 440, 735],
      ['2', 30, 720], ['Kurkure', 60, 720], ['Masala', 98, 720], ['20', 300, 720], ['15.00', 360, 720], ['300.00', 440, 720],
      ['Grand Total', 60, 690], ['820.00', 440, 690],
    ]]);
    await p.locator('input[name=goodsSheet]').setInputFiles({ name: 'AT-78.pdf', mimeType: 'application/pdf', buffer: pdf });
    await p.getByRole('status').getByText('2 lines read from the bill. Check each one.').waitFor();
    expect(await p.getByRole('alert').count() === 0, 'the scan\'s message goes once a bill is read');
    expect((await p.locator('input[name=refNo]').inputValue()) === 'AT/78', 'the PDF bill number is filled');
    expect((await p.locator('input[name=refDate]').inputValue()) === today, 'the PDF bill date is filled');
    // The supplier is the party the sheet made, known by the GSTIN on the PDF.
    await p.getByText('Annapurna Traders · 29AAACA1234B1Z5').waitFor();
    await line(p, 1).getByText('Known from an earlier bill').waitFor();
    await line(p, 2).getByText('Same name').waitFor();
    expect((await line(p, 2).locator('legend').textContent()).includes('Kurkure Masala'), 'the second line is the snack');
    expect((await line(p, 2).locator('input[name=rate]').inputValue()) === '15.00', "the PDF's rate stays");
    await p.keyboard.press('F2');
    await p.getByRole('status').getByText(/Purchase bill PU-2 saved/).waitFor();
    const list2 = await api(ctx, url, 'GET', '/api/sales?types=purchase&paged=1');
    const pu2 = (await api(ctx, url, 'GET', `/api/sales/${list2.json.rows.find((r) => r.id !== pu.id).id}`)).json;
    expect(pu2.refNo === 'AT/78' && pu2.partyId === pu.partyId &&
      JSON.stringify(pu2.lines.map((l) => [l.itemId, l.qty, l.price])) === JSON.stringify([[items['Sona Masoori Rice'].id, 10, 5200], [items['Kurkure Masala'].id, 20, 1500]]),
      `the PDF bill is a purchase of the rice and the snack: ${JSON.stringify({ refNo: pu2.refNo, lines: pu2.lines?.map((l) => [l.name, l.qty, l.price]) })}`);
    expect(fetched.some((u) => /\/assets\/pdfworker-/.test(u)) && fetched.every((u) => u.startsWith(`${url}/`) || /^(blob|data):/.test(u)),
      `the PDF reader and its worker came from the program, nothing from outside: ${JSON.stringify(fetched.filter((u) => !u.startsWith(url)))}`);
    expect(errors.length === 0, `no console errors: ${errors.join(' | ')}`);
    await ctx.close();
  });
}
