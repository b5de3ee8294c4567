// A pharmacy in Hindi against a program of its own: a medicine with two
// batches (made through the API), a registered buyer whose GSTIN is typed on
// the Parties screen (a wrong one first, refused at the field), a sale at the
// counter by scan that takes the first-expiring batch, is refused in Hindi
// for more than that batch holds and goes from the other batch; the A4 bill
// then shows the buyer's GSTIN and GSTR-1 of the month lists the sale under
// B2B. The counter with its batch fits a 360 px phone. No page may write an
// error to the console.
import { openTab } from './tabs.mjs';

export async function pharmacyWalk({ browser, startProgram, step, expect, api, show }) {
  const base = await startProgram('pharmacy');
  const ctx = await browser.newContext({ baseURL: base, viewport: { width: 1280, height: 800 } });
  const page = await ctx.newPage();
  page.setDefaultTimeout(15000);
  show(page);
  const errors = [];
  // The walk asks for one refusal on purpose; the browser logs its 400
  // answer as an error of its own, which is the only one let pass.
  let refusals = 0;
  const watch = (p) => {
    p.on('console', (m) => {
      if (m.type() !== 'error') return;
      if (refusals > 0 && m.text().includes('status of 400') && new URL(m.location().url).pathname === '/api/sales') {
        refusals--;
        return;
      }
      errors.push(m.text());
    });
    p.on('pageerror', (e) => errors.push(String(e)));
  };
  watch(page);

  const year = new Date().getFullYear();
  const month = `${year}-${String(new Date().getMonth() + 1).padStart(2, '0')}`;
  const code = '8901000000017';
  const medicine = 'Crocin 500';
  const buyer = { name: 'Kaveri Medicals', mobile: '9822012345', gstin: '27AAACK4321M1ZJ', typo: '27AAACK4321M1ZK' };
  const scan = page.getByPlaceholder('स्कैन करें या सामान खोजें');
  let billNo = '';
  let saleId = '';

  await step('pharmacy: a Hindi pharmacy is set up, with its GSTIN, and a medicine in two batches', async () => {
    await page.goto('/');
    await page.evaluate(() => localStorage.setItem('zlm.lang', 'hi'));
    await page.reload();
    await page.getByRole('heading', { name: 'अपनी दुकान सेट करें' }).waitFor();
    await page.locator('input[name=shopName]').fill('Sehat Medical');
    await page.getByLabel(/मेडिकल स्टोर/).check();
    await page.locator('select[name=currency]').selectOption('INR');
    await page.getByRole('button', { name: 'बिलिंग शुरू करें' }).click();
    await scan.waitFor();
    const company = (await api(ctx, base, 'GET', '/api/config')).json.company;
    const put = await api(ctx, base, 'PUT', '/api/company', { ...company, taxId: '27AAPFU0939F1ZV', state: 'Maharashtra' });
    expect(put.status === 200, `the shop's GSTIN is kept: ${JSON.stringify(put.json)}`);
    const made = await api(ctx, base, 'POST', '/api/items', {
      name: medicine, barcode: code, price: 3000, mrp: 3500, taxBp: 1200, hsn: '3004', unit: 'STRIP', stockable: true, track: 'batch',
      opening: [
        { qty: 20, rate: 2000, batch: 'LATE9', expiry: `${year + 2}-06`, mrp: 3500 },
        { qty: 5, rate: 2000, batch: 'EARLY1', expiry: `${year + 1}-01`, mrp: 3200 },
      ],
    });
    expect(made.status === 200 || made.status === 201, `the medicine is made: ${JSON.stringify(made.json)}`);
    const lots = (await api(ctx, base, 'GET', `/api/items/${encodeURIComponent(made.json.id)}/lots`)).json;
    expect(lots?.batches?.map((b) => b.batch).join(',') === 'EARLY1,LATE9', `two batches in stock: ${JSON.stringify(lots)}`);
  });

  await step('pharmacy: a GSTIN typed on the Parties screen is checked at the field in Hindi and kept as the tax number', async () => {
    await openTab(page, 'पार्टियाँ');
    await page.getByRole('button', { name: 'नई पार्टी' }).click();
    await page.locator('input[name=partyName]').fill(buyer.name);
    await page.locator('input[name=partyMobile]').fill(buyer.mobile);
    const gstin = page.locator('input[name=partyTaxId]');
    await gstin.fill(buyer.typo);
    await page.getByRole('form').getByRole('button', { name: 'सेव करें' }).click();
    const problem = page.locator('#partyTaxIdProblem');
    await problem.waitFor();
    expect((await problem.textContent()) === 'इस GSTIN का आखिरी अक्षर बाकी से मेल नहीं खाता: टाइपिंग की गलती जाँचें', `the fault is said at the field: ${await problem.textContent()}`);
    expect((await gstin.getAttribute('aria-invalid')) === 'true', 'the field is marked');
    await gstin.fill(buyer.gstin.toLowerCase());
    await page.getByRole('form').getByRole('button', { name: 'सेव करें' }).click();
    await page.getByRole('dialog', { name: buyer.name }).waitFor();
    const list = (await api(ctx, base, 'GET', `/api/parties?q=${buyer.mobile}`)).json;
    const rows = Array.isArray(list) ? list : list?.rows ?? [];
    const kept = rows.find((p) => p.name === buyer.name);
    expect(kept?.attrs?.taxId === buyer.gstin && kept.attrs.gstin === undefined, `the party keeps the GSTIN as its tax number: ${JSON.stringify(kept)}`);
  });

  await step('pharmacy: the counter takes the first-expiring batch by scan, refuses too much of it in Hindi, and sells from the other', async () => {
    await openTab(page, 'काउंटर');
    await scan.fill(code);
    await scan.press('Enter');
    const batch = page.locator('table.lines select[name=batch]');
    await page.waitForFunction(() => document.querySelector('table.lines select[name=batch]')?.value === 'EARLY1');
    const shown = (await batch.locator('option:checked').textContent()) ?? '';
    expect(shown.includes(`EARLY1 · एक्सपायरी ${year + 1}-01`) && shown.includes('32.00'), `the line shows the batch with its expiry and MRP: ${shown}`);
    await page.locator('input[name=mobile]').fill(buyer.mobile);
    await page.waitForFunction((n) => document.querySelector('input[name=partyName]')?.value === n, buyer.name);
    await page.locator('table.lines input[name=qty]').fill('6');
    refusals = 1;
    await page.keyboard.press('F2');
    await page.getByText(`${medicine}: बैच EARLY1 में स्टॉक सिर्फ़ 5 है`).waitFor();
    await batch.selectOption('LATE9');
    await page.locator('table.lines input[name=qty]').fill('1');
    await page.keyboard.press('F2');
    const saved = (await page.getByRole('status').getByText(/बिल .* सेव हुआ/).textContent()) ?? '';
    billNo = /बिल (\S+) सेव हुआ/.exec(saved)?.[1] ?? '';
    expect(billNo, `the bill's number is shown: ${saved}`);
    const list = (await api(ctx, base, 'GET', `/api/sales?q=${encodeURIComponent(billNo)}`)).json;
    const row = (Array.isArray(list) ? list : list?.rows ?? []).find((r) => `${r.series ? `${r.series}-` : ''}${r.billNo}` === billNo);
    saleId = row?.id ?? '';
    const sale = (await api(ctx, base, 'GET', `/api/sales/${encodeURIComponent(saleId)}`)).json;
    const line = sale?.lines?.[0];
    expect(line?.batch === 'LATE9' && line.expiry === `${year + 2}-06` && line.mrp === 3500 && sale.partyId, `the sale went from the batch chosen, to the party: ${JSON.stringify({ line, party: sale?.partyId })}`);
  });

  await step('pharmacy: the A4 bill shows the buyer GSTIN, and GSTR-1 of the month lists the sale under B2B', async () => {
    const cookie = (await ctx.cookies(base)).map((c) => `${c.name}=${c.value}`).join('; ');
    const a4 = await fetch(`${base}/api/sales/${encodeURIComponent(saleId)}/print?lang=hi&layout=a4`, { headers: { Cookie: cookie } });
    const html = await a4.text();
    expect(a4.status === 200 && html.includes(`GSTIN: ${buyer.gstin}`), `the A4 bill names the buyer's GSTIN (${a4.status})`);
    await openTab(page, 'टैक्स रिटर्न');
    await page.locator('input[name=month]').fill(month);
    const b2b = page.getByRole('region', { name: /4 B2B/ });
    const row = b2b.getByRole('row').filter({ hasText: buyer.gstin });
    await row.waitFor();
    const text = (await row.textContent()) ?? '';
    expect(text.includes(billNo) && text.includes(buyer.name), `the B2B row is the sale: ${text}`);
  });

  await step('pharmacy: the counter with a batch line fits a 360 px phone, its targets 44 px', async () => {
    const phone = await browser.newContext({ baseURL: base, viewport: { width: 360, height: 740 }, isMobile: true, hasTouch: true });
    const p = await phone.newPage();
    p.setDefaultTimeout(15000);
    show(p);
    watch(p);
    await p.goto('/');
    await p.evaluate(() => localStorage.setItem('zlm.lang', 'hi'));
    await p.reload();
    const box = p.getByPlaceholder('स्कैन करें या सामान खोजें');
    await box.fill(code);
    await box.press('Enter');
    await p.waitForFunction(() => document.querySelector('table.lines select[name=batch]')?.value === 'EARLY1');
    const fit = await p.evaluate(() => {
      const r = document.querySelector('table.lines select[name=batch]').getBoundingClientRect();
      return { width: document.documentElement.scrollWidth, h: r.height, right: r.right };
    });
    expect(fit.width <= 360 && fit.right <= 360, `nothing runs off the phone sideways (${fit.width} px, the batch ends at ${fit.right})`);
    expect(fit.h >= 44, `the batch is a 44 px target (${fit.h})`);
    await phone.close();
    show(page);
  });

  await step('pharmacy: no console errors', async () => {
    expect(errors.length === 0, `no console errors in the pharmacy: ${errors.join(' | ')}`);
  });
  await ctx.close();
}
