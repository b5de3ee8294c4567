// The office screens against a program of their own: an import with row
// problems previewed and saved, a backup made, a reload in the middle of
// its restore and the restore itself, and WhatsApp linked by QR code
// against a made WhatsApp service. The program gets its own data folder so
// bringing a backup back touches no other walk's shop.
import { openTab, setUpShop } from './tabs.mjs';
import { mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';

// A WhatsApp service speaking the link layer's protocol: a new device, one
// QR code, then the phone's scan when the walk says so, then "connected".
function fakeWhatsApp() {
  const state = { qrSent: false, scanned: false, connected: false, devices: 0, sends: [] };
  const waiters = [];
  const wake = () => waiters.splice(0).forEach((f) => f());
  // Holds a long poll until something changes, at most ms.
  const hold = (ms) => new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    waiters.push(() => {
      clearTimeout(timer);
      resolve();
    });
  });
  const json = (res, status, body) => {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(body === undefined ? '' : JSON.stringify(body));
  };
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', async () => {
      const path = req.url.split('?')[0];
      if (req.method === 'POST' && path === '/v1/devices') {
        state.devices++;
        return json(res, 200, { device: `dev${state.devices}`, secret: `secret${state.devices}` });
      }
      if (req.method === 'GET' && path === '/v1/link') {
        if (!state.qrSent) {
          state.qrSent = true;
          return json(res, 200, { type: 'qr', code: '2@office-walk-qr-code,abc,def' });
        }
        if (!state.scanned) await hold(1000);
        if (state.scanned) return json(res, 200, { type: 'success', phone: '919800000001', business: 'Asha Stores' });
        res.writeHead(204);
        return res.end();
      }
      if (req.method === 'GET' && path === '/v1/events') {
        if (!state.connected) {
          state.connected = true;
          return json(res, 200, [{ type: 'connected', phone: '919800000001', pushName: 'Asha Stores' }]);
        }
        await hold(1000);
        return json(res, 200, []);
      }
      if (req.method === 'POST' && path === '/v1/lookup') return json(res, 200, { onWhatsApp: true, jid: '919800000001@s.whatsapp.net' });
      if (req.method === 'POST' && path === '/v1/send') {
        state.sends.push(body);
        return json(res, 200, { id: `m${state.sends.length}` });
      }
      if (req.method === 'POST' && path === '/v1/logout') return json(res, 200, {});
      json(res, 404, { error: 'not found' });
    });
  });
  return {
    state,
    scan() {
      state.scanned = true;
      wake();
    },
    listen: () => new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port))),
    close: () => new Promise((resolve) => {
      wake();
      server.closeAllConnections?.();
      server.close(() => resolve());
    }),
  };
}

export async function officeWalk({ browser, step, expect, startProgram, dir, setShown }) {
  const wa = fakeWhatsApp();
  const waPort = await wa.listen();
  const pen = join(dir, 'office-pen', 'PEN');
  mkdirSync(pen, { recursive: true });
  // The program reads its outside addresses once, at its start.
  const saved = { wa: process.env.ZLM_WA_URL, drives: process.env.ZLM_REMOVABLE_DRIVES };
  process.env.ZLM_WA_URL = `http://127.0.0.1:${waPort}`;
  process.env.ZLM_REMOVABLE_DRIVES = pen;
  let base;
  try {
    base = await startProgram('office');
  } finally {
    for (const [k, v] of [['ZLM_WA_URL', saved.wa], ['ZLM_REMOVABLE_DRIVES', saved.drives]]) {
      if (v === undefined) delete process.env[k];
      else process.env[k] = v;
    }
  }
  const ctx = await browser.newContext({ baseURL: base, viewport: { width: 1280, height: 800 }, acceptDownloads: true });
  const page = await ctx.newPage();
  page.setDefaultTimeout(15000);
  setShown(page);
  const errors = [];
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  page.on('pageerror', (e) => errors.push(String(e)));
  const api = async (path) => {
    const cookie = (await ctx.cookies(base)).map((c) => `${c.name}=${c.value}`).join('; ');
    const res = await fetch(`${base}${path}`, { headers: { Cookie: cookie } });
    if (!res.ok) throw new Error(`${path} answered ${res.status}`);
    return res;
  };
  const tab = (name) => openTab(page, name);

  try {
    await step('office: a new shop', async () => {
      await setUpShop(page, 'Asha Stores');
    });

    let backupName = '';
    await step('office: a backup is made now and saved on the pen drive', async () => {
      await tab('Backups');
      await page.getByRole('button', { name: 'Back up now' }).click();
      const made = await page.getByText(/^Backup .* made\.$/).textContent();
      backupName = /^Backup (.*) made\.$/.exec(made)[1];
      await page.getByRole('link', { name: `Download ${backupName}` }).waitFor();
      await page.getByRole('button', { name: 'Save a backup on it' }).click();
      await page.getByText(/^Backup saved: /).waitFor();
    });

    await step('office: an import with row problems shows them at their rows, then saves the good rows', async () => {
      await tab('Imports');
      const csv = 'Item Name,Price\nKettle Blue,499\nKettle Green,abc\nKettle Red,650\n';
      await page.locator('input[name=importFile]').setInputFiles({ name: 'kettles.csv', mimeType: 'text/csv', buffer: Buffer.from(csv) });
      const bad = page.locator('table.rowerrors tr[data-row="3"]');
      await bad.waitFor();
      expect(((await bad.textContent()) ?? '').length > 1, 'the problem of row 3 is written at row 3');
      await page.getByText('2 rows will be imported. Check below, then save.').waitFor();
      expect((await api('/api/items?q=Kettle').then((r) => r.json())).length === 0, 'a preview stores nothing');
      await page.getByRole('button', { name: 'Save 2 rows' }).click();
      await page.getByText('Imported: 2 new, 0 updated.').waitFor();
      const items = await api('/api/items?q=Kettle').then((r) => r.json());
      expect(items.map((i) => i.name).sort().join() === 'Kettle Blue,Kettle Red', `the two good rows are items (${items.map((i) => i.name)})`);
    });

    await step('office: a reload in the middle of a restore goes on at the same step, and the restore brings the backup back', async () => {
      const file = Buffer.from(await (await api(`/api/backup/file/${encodeURIComponent(backupName)}`)).arrayBuffer());
      await tab('Backups');
      await page.locator('input[name=backupFile]').setInputFiles({ name: backupName, mimeType: 'application/octet-stream', buffer: file });
      await page.getByRole('button', { name: 'Yes, bring this data back' }).waitFor();
      await page.reload();
      await tab('Backups');
      await page.getByRole('button', { name: 'Yes, bring this data back' }).click();
      await page.getByText('The data of Asha Stores is back.').waitFor();
      await page.getByRole('button', { name: 'Open it' }).click();
      await page.getByPlaceholder('Scan or search item').or(page.getByRole('heading', { name: 'Backups' })).first().waitFor();
      const items = await api('/api/items?q=Kettle').then((r) => r.json());
      expect(items.length === 0, `the items imported after the backup are gone (${items.length})`);
    });

    await step('office: WhatsApp is linked by QR code against the WhatsApp service', async () => {
      await tab('WhatsApp');
      await page.getByRole('button', { name: 'Link with a QR code' }).click();
      const qr = page.getByAltText('QR code for WhatsApp');
      await qr.waitFor();
      await page.waitForFunction(() => {
        const img = document.querySelector('img.qr');
        return img instanceof HTMLImageElement && img.complete && img.naturalWidth > 0;
      });
      wa.scan();
      await page.locator('.wastate[data-state=online]').waitFor({ timeout: 30000 });
      expect(((await page.locator('.wastate').textContent()) ?? '').includes('+919800000001'), 'the linked number is shown');
    });

    await step("office: a party's ledger goes to the party on WhatsApp as a document", async () => {
      const made = await fetch(`${base}/api/parties`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Cookie: (await ctx.cookies(base)).map((c) => `${c.name}=${c.value}`).join('; ') },
        body: JSON.stringify({ name: 'Ravi Kumar', mobile: '9812345678', groupId: 'debtors' }),
      });
      expect(made.ok, `the party is made (${made.status})`);
      await tab('Parties');
      await page.locator('table.list tbody tr', { hasText: 'Ravi Kumar' }).first().click();
      const ledger = page.getByRole('region', { name: 'Ledger' });
      await ledger.getByRole('button', { name: 'Send on WhatsApp' }).click();
      const sheet = page.getByRole('dialog', { name: 'Send on WhatsApp' });
      await sheet.getByTestId('reportPages').filter({ hasText: /: 1 pages$/ }).waitFor();
      expect((await sheet.locator('input[name=waMobile]').inputValue()) === '9812345678', "the party's mobile is offered");
      await sheet.getByRole('button', { name: 'Send on WhatsApp' }).click();
      await sheet.getByText('The message is on its way.').waitFor();
      const msgs = await api('/api/whatsapp/messages?limit=10').then((r) => r.json());
      const doc = msgs.find((m) => m.kind === 'doc');
      expect(doc && doc.hasDoc && doc.phone.endsWith('9812345678'), `a document is queued for the party (${JSON.stringify(msgs.map((m) => [m.kind, m.phone, m.hasDoc]))})`);
    });

    await step('office: the bars of a ready version and of a phone waiting to come in', async () => {
      // The update service and the relay are outside this run: their answers are made here.
      await page.route('**/api/update', (r) => r.fulfill({ json: { enabled: true, version: '1.0.0', state: 'ready', latest: '9.9.9', main: true } }));
      let waiting = true;
      const remote = () => ({ possible: true, enabled: true, main: true, status: { on: true, online: true }, log: [],
        devices: waiting ? [{ id: 'd1', userId: 'u2', user: 'Meena', device: 'Android phone', ip: '', since: '', seen: '', approved: false }] : [] });
      await page.route('**/api/remote', (r) => r.fulfill({ json: remote() }));
      await page.route('**/api/remote/devices/d1', (r) => {
        waiting = false;
        return r.fulfill({ json: remote() });
      });
      await page.reload();
      const banner = page.getByTestId('updateBanner');
      await banner.getByText('New version 9.9.9 is ready.').waitFor();
      await page.getByTestId('remoteBar').getByText('Meena (Android phone) wants to open the shop from outside.').waitFor();
      await page.getByTestId('remoteBar').getByRole('button', { name: 'No' }).click();
      await page.getByTestId('remoteBar').waitFor({ state: 'detached' });
      await banner.getByRole('button', { name: 'Later' }).click();
      await banner.waitFor({ state: 'detached' });
      // Put off for this tab: a reload does not bring it back.
      const asked = page.waitForResponse((r) => r.url().endsWith('/api/update'));
      await page.reload();
      await asked;
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      expect((await page.evaluate(() => sessionStorage.getItem('zlm.update.later'))) === '9.9.9', 'the version put off is kept for the tab');
      expect((await page.getByTestId('updateBanner').count()) === 0, 'the banner stays away after Later');
      await page.unroute('**/api/update');
      await page.unroute('**/api/remote');
      await page.unroute('**/api/remote/devices/d1');
    });

    await step('office: the office screens fit a 360 px phone in Arabic', async () => {
      const phone = await browser.newContext({ baseURL: base, viewport: { width: 360, height: 740 }, isMobile: true, hasTouch: true });
      try {
        const p = await phone.newPage();
        p.setDefaultTimeout(15000);
        await p.goto('/');
        await p.evaluate(() => localStorage.setItem('zlm.lang', 'ar'));
        // A phone signed in from outside that waits for the owner (the
        // relay's answer is made here from the program's own).
        await p.route('**/api/config', async (r) => {
          const c = await (await r.fetch()).json();
          r.fulfill({ json: { ...c, auth: { ...c.auth, me: null, remote: true, waiting: 'Meena' } } });
        });
        await p.reload();
        await p.getByRole('heading', { name: 'Meena، على المالك أن يوافق مرة واحدة على هذا الهاتف.' }).waitFor();
        expect((await p.evaluate(() => document.documentElement.scrollWidth)) <= 360, 'the waiting phone fits the screen');
        await p.unroute('**/api/config');
        // The owner's bars on every office screen below.
        await p.route('**/api/update', (r) => r.fulfill({ json: { enabled: true, version: '1.0.0', state: 'ready', latest: '9.9.9', main: true } }));
        await p.route('**/api/remote', (r) => r.fulfill({ json: { possible: true, enabled: true, main: true, status: { on: true, online: true }, log: [],
          devices: [1, 2].map((n) => ({ id: `d${n}`, userId: 'u2', user: 'Meena Kumari Shrivastava', device: 'Android phone', ip: '', since: '', seen: '', approved: false })) } }));
        for (const [hash, mark] of [['imports', 'input[name=importFile]'], ['backups', 'input[name=backupFile]'], ['whatsapp', '.wastate'], ['system', '.bar']]) {
          // The screen reads its tab from the address when the page loads.
          await p.goto(`/#${hash}`);
          await p.reload();
          await p.locator(mark).first().waitFor({ state: 'attached' });
          await p.getByTestId('remoteBar').waitFor();
          await p.getByTestId('updateBanner').waitFor();
          expect((await p.evaluate(() => document.documentElement.dir)) === 'rtl', 'Arabic reads right to left');
          const width = await p.evaluate(() => document.documentElement.scrollWidth);
          expect(width <= 360, `${hash} fits the phone (${width} px)`);
        }
      } finally {
        await phone.close();
      }
    });

    await step('office: no console errors', async () => {
      expect(errors.length === 0, `console errors: ${JSON.stringify(errors)}`);
    });
  } finally {
    await ctx.close().catch(() => undefined);
    await wa.close().catch(() => undefined);
  }
}
