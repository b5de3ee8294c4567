// The books on screen, walked by the owner on a desktop: a payment typed on
// the Vouchers screen, found in the list, changed; then the Books screen's
// ledger, group summary, day book, day vouchers, cash book, statements and
// the year's summary; then the same screens on a 360 px phone in Arabic.
// No step may write an error to the console or get a refusal from the program.
import { openTab } from './tabs.mjs';

function watch(p) {
  const errors = [];
  p.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  p.on('pageerror', (e) => errors.push(String(e)));
  p.on('response', (r) => r.status() >= 400 && errors.push(`${r.status()} ${r.request().method()} ${new URL(r.url()).pathname}`));
  return errors;
}

function check(cond, what) {
  if (!cond) throw new Error(what);
}

export async function booksWalk({ browser, base, step, ctx, signIn }) {
  const page = await ctx.newPage();
  page.setDefaultTimeout(10000);
  const errors = watch(page);
  await page.goto('/');
  await page.getByPlaceholder('Scan or search item').waitFor();

  await step('vouchers: a payment with its lines is saved, listed, opened and changed', async () => {
    await openTab(page, 'Vouchers');
    await page.getByRole('button', { name: 'New Payment' }).click();
    const form = page.getByRole('form', { name: 'Payment' });
    await form.locator('select[name=entryMoney] option[value=cash]').waitFor({ state: 'attached' });
    await form.locator('input[name=lineAccount0]').fill('Rent');
    await form.getByRole('option', { name: /^Rent/ }).click();
    await form.locator('input[name=lineAmount0]').fill('1500');
    await form.locator('input[name=lineNote0]').fill('December');
    await form.locator('input[name=entryRef]').fill('LL-12');
    await form.getByRole('button', { name: 'Save' }).click();
    await page.getByText(/Voucher \S+ saved/).waitFor();
    const view = page.getByRole('dialog');
    const facts = await view.getByTestId('entryFacts').textContent();
    check(facts.includes('Total1,500.00') && facts.includes('Cash'), `the stored payment is shown: ${facts}`);
    await page.getByTestId('entryList').getByRole('cell', { name: 'Rent', exact: true }).waitFor();
    await view.getByRole('button', { name: 'Edit' }).click();
    const change = page.getByRole('form', { name: 'Change voucher' });
    check((await change.locator('input[name=lineAmount0]').inputValue()) === '1500.00', 'the change shows the amount as typed');
    await change.locator('textarea[name=entryNarration]').fill('Shop rent');
    await change.getByRole('button', { name: 'Save' }).click();
    await page.getByRole('dialog').getByText('Shop rent').waitFor();
  });

  await step('books: ledger, group summary, day book, day vouchers, cash book, statements and the year', async () => {
    await openTab(page, 'Books');
    await page.locator('input[name=ledgerAccount]').fill('Cash');
    await page.getByRole('option', { name: /^Cash$/ }).click();
    await page.getByTestId('ledgerRows').getByText('Rent', { exact: false }).first().waitFor();
    await page.locator('select[name=ledgerBy]').selectOption('month');
    await page.getByTestId('periods').waitFor();

    await page.getByRole('tab', { name: 'Group summary' }).click();
    await page.locator('select[name=groupId]').selectOption('indirect_expenses');
    await page.getByTestId('groupRows').getByRole('cell', { name: 'Rent', exact: true }).click();
    await page.getByTestId('ledgerSums').waitFor();

    await page.getByRole('tab', { name: 'Day book' }).click();
    await page.getByTestId('moneyRows').waitFor();
    await page.getByRole('tab', { name: 'Day vouchers' }).click();
    await page.getByTestId('dayListRows').getByText(/Payment/).first().waitFor();
    await page.getByRole('tab', { name: 'Cash book' }).click();
    await page.getByTestId('cashRows').getByText(/Payment/).first().waitFor();
    await page.getByRole('tab', { name: 'Statements' }).click();
    await page.getByTestId('trialRows').getByRole('cell', { name: 'Rent', exact: true }).waitFor();
    await page.getByRole('tab', { name: 'Profit and loss' }).click();
    await page.getByTestId('profitTotals').waitFor();
    await page.getByRole('tab', { name: 'Balance sheet' }).click();
    await page.getByTestId('sheetTotals').waitFor();
    await page.getByRole('tab', { name: 'Year close' }).click();
    await page.locator('input[name=yearFrom]').fill('2020-04-01');
    await page.locator('input[name=yearTo]').fill('2021-03-31');
    await page.getByTestId('yearTotals').waitFor();
    await page.getByTestId('closeSeries').waitFor();
    check(errors.length === 0, `no console errors: ${errors.join(' | ')}`);
  });
  await page.close();

  await step('vouchers and books on a 360 px phone in Arabic fit the screen', async () => {
    const phone = await browser.newContext({ baseURL: base, viewport: { width: 360, height: 740 }, isMobile: true, hasTouch: true });
    const p = await phone.newPage();
    p.setDefaultTimeout(10000);
    const phoneErrors = watch(p);
    await p.goto('/');
    await p.evaluate(() => localStorage.setItem('zlm.lang', 'ar'));
    await p.reload();
    await signIn(p);
    const fits = async (what) => {
      const r = await p.evaluate(() => {
        const small = [];
        for (const el of document.querySelectorAll('main button, main select, main input:not([type=checkbox]):not([type=radio]), main a.button')) {
          const b = el.getBoundingClientRect();
          if (b.width === 0) continue;
          if (b.height < 44 || (el.tagName === 'BUTTON' && b.width < 44)) small.push(`${el.tagName} ${el.getAttribute('name') ?? el.textContent} ${Math.round(b.width)}x${Math.round(b.height)}`);
        }
        return { width: document.documentElement.scrollWidth, small, dir: document.documentElement.dir };
      });
      check(r.dir === 'rtl', `${what} runs right to left`);
      check(r.width <= 360, `${what} fits the phone's screen (${r.width} px)`);
      check(r.small.length === 0, `${what}: touch targets of 44 px at least: ${r.small.join('; ')}`);
    };
    await openTab(p, 'السندات');
    await p.getByTestId('entryList').locator('tbody tr').first().tap();
    await p.getByRole('dialog').getByTestId('entryLines').waitFor();
    await fits('a voucher');
    await openTab(p, 'الدفاتر');
    await p.getByRole('tab', { name: 'دفتر اليومية' }).tap();
    await p.getByTestId('moneyRows').waitFor();
    await fits('the day book');
    await p.getByRole('tab', { name: 'القوائم المالية' }).tap();
    await p.getByTestId('trialRows').waitFor();
    await fits('the statements');
    check(phoneErrors.length === 0, `no console errors: ${phoneErrors.join(' | ')}`);
    await phone.close();
  });
}
