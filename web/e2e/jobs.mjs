// A garment shop's alteration job run to "ready" (also across a restart of
// the main computer in the middle of a change), and an optical shop's lens
// order recorded from the customer's bill, its customer status moved and its
// lenses received. No page may write an error to the console but while the
// main computer is down on purpose.
import { openTab, phoneCheck } from './tabs.mjs';

function watch(p, errors, allowed) {
  p.on('console', (m) => {
    if (m.type() !== 'error' || allowed()) return;
    errors.push(`${m.text()} ${m.location()?.url ?? ''}`);
  });
  p.on('pageerror', (e) => errors.push(String(e)));
}

async function setUp(p, shop, type) {
  await p.goto('/');
  await p.getByRole('heading', { name: 'Set up your shop' }).waitFor();
  await p.locator('input[name=shopName]').fill(shop);
  await p.getByLabel(type).check();
  await p.locator('select[name=currency]').selectOption('INR');
  await p.getByRole('button', { name: 'Start billing' }).click();
  await p.getByPlaceholder('Scan or search item').waitFor();
}

async function addByName(p, name) {
  const box = p.getByPlaceholder('Scan or search item');
  await box.fill(name);
  await p.locator('.found li').first().waitFor();
  await p.keyboard.press('ArrowDown');
  await p.keyboard.press('Enter');
  await p.locator('table.lines tbody tr', { hasText: name }).first().waitFor();
}

async function saveBill(p) {
  await p.locator('input[name=mobile]').focus();
  await p.keyboard.press('F2');
  const saved = await p.getByRole('status').getByText(/Bill .* saved/).textContent();
  const no = /Bill (\S+) saved/.exec(saved ?? '')?.[1] ?? '';
  await p.getByRole('button', { name: 'New bill' }).click();
  return no;
}

export async function jobsWalk({ browser, startProgram, stopProgram, step, expect, api, show }) {
  const errors = [];
  let restarting = false;

  const gbase = await startProgram('garments');
  const gctx = await browser.newContext({ baseURL: gbase, viewport: { width: 1280, height: 900 } });
  const g = await gctx.newPage();
  g.setDefaultTimeout(10000);
  watch(g, errors, () => restarting);
  show(g);
  let jobNo = '';
  let jobId = '';

  await step('garments: an alteration bill becomes a job on the Jobs screen', async () => {
    await setUp(g, 'Rang Boutique', /Garments/);
    await addByName(g, 'Alteration Charges');
    await g.locator('input[name=mobile]').fill('9876543210');
    await g.locator('input[name=partyName]').fill('Meena');
    const alter = g.locator('input[name="attr.alter"]');
    await alter.fill('Hemming');
    await alter.press('Enter');
    await g.locator('input[name="attr.tailor"]').fill('Raju');
    await g.getByRole('button', { name: 'Add “Raju”' }).click();
    await g.getByRole('button', { name: 'Add “Raju”' }).waitFor({ state: 'detached' });
    jobNo = await saveBill(g);
    expect(jobNo, 'the bill has a number');
    await openTab(g, 'Jobs');
    const row = g.getByTestId(`job.${jobNo}`);
    await row.waitFor();
    const text = await row.textContent();
    expect(text.includes('Hemming') && text.includes('Raju'), `the job shows its work and tailor: ${text}`);
    const status = await g.getByLabel(`Status of ${jobNo}`).inputValue();
    expect(status === 'pending', `a new job starts pending: ${status}`);
  });

  await step('garments: the job goes to ready, and a change made while the main computer restarts arrives after', async () => {
    const port = Number(new URL(gbase).port);
    const list = await api(gctx, gbase, 'GET', '/api/jobs?field=alter&due=alterDue');
    jobId = list.json?.find((j) => `${j.series}-${j.billNo}` === jobNo)?.id ?? '';
    expect(jobId, `the program lists the job: ${JSON.stringify(list.json)}`);
    // The main computer goes away in the middle of the shop's work.
    restarting = true;
    await stopProgram('garments');
    await g.getByLabel(`Status of ${jobNo}`).selectOption('delayed');
    await g.getByText(/1 changes wait for the main computer/).waitFor();
    await startProgram('garments', port);
    // The waiting change goes by itself once the main computer answers.
    await g.getByText(/changes wait for the main computer/).waitFor({ state: 'detached', timeout: 30000 });
    restarting = false;
    const mid = await api(gctx, gbase, 'GET', `/api/sales/${jobId}`);
    expect(mid.json?.status === 'delayed', `the change made while it was down is kept: ${mid.json?.status}`);
    await g.reload();
    await g.getByLabel(`Status of ${jobNo}`).selectOption('ready');
    await g.getByText(`${jobNo} is now: Ready`).waitFor();
    const sale = await api(gctx, gbase, 'GET', `/api/sales/${jobId}`);
    expect(sale.json?.status === 'ready', `the program keeps the job ready: ${sale.json?.status}`);
  });

  await step('garments: the report of the month counts the ready job under its tailor', async () => {
    await g.getByRole('tab', { name: /Report of a period/ }).click();
    await g.getByTestId('jobCounts').waitFor();
    const counts = await g.getByTestId('jobCounts').textContent();
    expect(/Jobs 1/.test(counts) && /Ready 1/.test(counts), `the counts: ${counts}`);
    const tailors = await g.getByRole('table', { name: 'Tailor' }).textContent();
    expect(tailors.includes('Raju'), `the tailor's row: ${tailors}`);
  });

  await step('garments: the jobs fit a 360 px phone', async () => {
    const phone = await browser.newContext({ baseURL: gbase, viewport: { width: 360, height: 740 }, isMobile: true, hasTouch: true });
    const p = await phone.newPage();
    p.setDefaultTimeout(10000);
    watch(p, errors, () => false);
    show(p);
    await p.goto('/#jobs');
    await p.getByTestId(`job.${jobNo}`).waitFor();
    const fit = await phoneCheck(p, 360);
    expect(fit.scroll <= 360, `nothing runs off the phone sideways (${fit.scroll} px)`);
    expect(fit.small.length === 0, `touch targets of 44 px: ${fit.small.join('; ')}`);
    await p.getByRole('tab', { name: /Report of a period/ }).tap();
    await p.getByTestId('jobCounts').waitFor();
    const fit2 = await phoneCheck(p, 360);
    expect(fit2.scroll <= 360 && fit2.small.length === 0, `the report fits: ${fit2.scroll} px; ${fit2.small.join('; ')}`);
    await phone.close();
    show(g);
  });
  await gctx.close();

  const obase = await startProgram('lens');
  const octx = await browser.newContext({ baseURL: obase, viewport: { width: 1280, height: 900 } });
  const o = await octx.newPage();
  o.setDefaultTimeout(10000);
  watch(o, errors, () => false);
  show(o);
  let billNo = '';
  let orderNo = '';

  await step('optical: a lens order is recorded from the customer bill', async () => {
    await setUp(o, 'Drishti Eye Care', /Optical Shop/);
    await addByName(o, 'Full Rim');
    await addByName(o, 'Single Vision');
    await o.locator('input[name=mobile]').fill('9812345678');
    await o.locator('input[name=partyName]').fill('Kavya');
    await o.getByLabel('Prescription for').selectOption('glasses');
    await o.getByLabel('Right SPH').fill('-1.25');
    billNo = await saveBill(o);
    await openTab(o, 'Lens orders');
    // From the keyboard: the bill number, Enter; the lab; Enter to the next field.
    await o.keyboard.press('Alt+n');
    await o.keyboard.type(billNo);
    await o.keyboard.press('Enter');
    await o.getByRole('checkbox', { name: 'Single Vision Lens (pair)' }).waitFor();
    expect(await o.getByRole('checkbox', { name: 'Single Vision Lens (pair)' }).isChecked(), 'the lens line is ticked');
    expect(!(await o.getByRole('checkbox', { name: 'Full Rim Metal Frame' }).isChecked()), 'the frame is not ordered');
    await o.keyboard.press('Alt+l');
    await o.keyboard.type('Vision Lab');
    await o.keyboard.press('Enter');
    expect(await o.evaluate(() => document.activeElement?.getAttribute('name') === 'labMobile'), 'Enter moves to the lab mobile');
    await o.keyboard.type('12');
    await o.getByRole('button', { name: 'Save lens order' }).click();
    await o.getByText('A mobile number has 6 to 15 digits.').waitFor();
    await o.locator('input[name=labMobile]').fill('9810012345');
    await o.getByRole('button', { name: 'Save lens order' }).click();
    const saved = await o.getByText(/Lens order \S+ saved/).textContent();
    orderNo = /Lens order (\S+) saved/.exec(saved)?.[1] ?? '';
    await o.getByTestId(`lens.${orderNo}`).getByText('Waiting for lenses').waitFor();
    const list = await api(octx, obase, 'GET', '/api/lens-orders');
    const row = list.json?.find((x) => `${x.series}-${x.billNo}` === orderNo);
    expect(row?.forNo === billNo && row?.forName === 'Kavya' && row?.supplier === 'Vision Lab', `the program lists the lens order: ${JSON.stringify(row)}`);
    expect(row?.items === 'Single Vision Lens (pair)' && row?.attrs?.rx?.r?.sph === '-1.25', `it carries the lens and the prescription: ${JSON.stringify(row)}`);
  });

  await step('optical: the customer order goes to ready and the lenses come', async () => {
    const card = o.getByTestId(`lens.${orderNo}`);
    await card.getByLabel(`Status of ${billNo}`).selectOption('ready');
    await o.getByText(`${billNo} is now: Ready`).waitFor();
    await card.getByRole('button', { name: 'Lenses came' }).click();
    await o.getByText(new RegExp(`Purchase \\S+ made from ${orderNo}`)).waitFor();
    await card.getByText(/Came on/).waitFor();
    const list = await api(octx, obase, 'GET', '/api/lens-orders');
    const row = list.json?.find((x) => `${x.series}-${x.billNo}` === orderNo);
    expect(row?.forStatus === 'ready' && row?.arrived, `the program has the status and the arrival: ${JSON.stringify(row)}`);
  });

  await step('optical: the lens orders fit a 360 px phone', async () => {
    const phone = await browser.newContext({ baseURL: obase, viewport: { width: 360, height: 740 }, isMobile: true, hasTouch: true });
    const p = await phone.newPage();
    p.setDefaultTimeout(10000);
    watch(p, errors, () => false);
    show(p);
    await p.goto('/#lensOrders');
    await p.getByTestId(`lens.${orderNo}`).waitFor();
    await p.locator('input[name=forBill]').fill(billNo);
    await p.getByRole('button', { name: 'Find' }).tap();
    await p.locator('input[name=lab]').waitFor();
    const fit = await phoneCheck(p, 360);
    expect(fit.scroll <= 360, `nothing runs off the phone sideways (${fit.scroll} px)`);
    expect(fit.small.length === 0, `touch targets of 44 px: ${fit.small.join('; ')}`);
    await phone.close();
    show(o);
  });
  await octx.close();

  await step('jobs and lens orders: no console errors', async () => {
    expect(errors.length === 0, `console errors: ${errors.join(' | ')}`);
  });
}
