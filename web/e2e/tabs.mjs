// The app's tabs as a user reaches them: in the row, or under the More menu
// when the row has no room (a phone, or a shop with many screens); and what a
// phone-sized screen must hold to.

export async function openTab(p, name) {
  const direct = p.locator('nav.tabbar > button');
  const n = await direct.count();
  for (let i = 0; i < n; i++) {
    if ((await direct.nth(i).textContent())?.trim() === name) return direct.nth(i).click();
  }
  await p.locator('nav.tabbar .tabmore > button').click();
  await p.getByRole('menuitem', { name, exact: true }).click();
}

// The first screen makes the shop (any business, rupees) and the counter opens.
export async function setUpShop(p, name) {
  await p.goto('/');
  await p.getByRole('heading', { name: 'Set up your shop' }).waitFor();
  await p.locator('input[name=shopName]').fill(name);
  await p.getByLabel(/Any business/).check();
  await p.locator('select[name=currency]').selectOption('INR');
  await p.getByRole('button', { name: 'Start billing' }).click();
  await p.getByPlaceholder('Scan or search item').waitFor();
}

// Every tab's name in order, those under More included.
export async function tabNames(p) {
  await p.locator('nav.tabbar > button').first().waitFor();
  const names = (await p.locator('nav.tabbar > button').allTextContents()).map((s) => s.trim());
  const more = p.locator('nav.tabbar .tabmore > button');
  if ((await more.count()) === 0) return names;
  await more.click();
  const rest = (await p.getByRole('menuitem').allTextContents()).map((s) => s.trim());
  await p.keyboard.press('Escape');
  return [...names, ...rest];
}

// Every button and field on the page is at least 44 px high (and a button as
// wide), and nothing reaches past the right edge.
export async function phoneCheck(p, width) {
  return p.evaluate((w) => {
    const small = [];
    for (const el of document.querySelectorAll('main button, main input:not([type=checkbox]):not([type=file]), main select')) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      if (r.height < 43.5 || (el.tagName === 'BUTTON' && r.width < 43.5)) small.push(`${el.tagName} "${(el.textContent || el.getAttribute('aria-label') || el.name || '').trim()}" ${Math.round(r.width)}x${Math.round(r.height)}`);
    }
    return { scroll: document.documentElement.scrollWidth, w, small };
  }, width);
}
