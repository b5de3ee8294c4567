// How the program hands out the built web application: the page revalidated
// by its ETag and sent in gzip with the first screen inside it, the
// application's scripts under hashed assets/ names kept for a year, and sent
// compressed to a browser that takes brotli or gzip.
// Asked over plain HTTP, so the bytes are the ones on the wire.
import { request } from 'node:http';
import { brotliDecompressSync, gunzipSync } from 'node:zlib';

function raw(url, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = request(url, { headers }, (res) => {
      const parts = [];
      res.on('data', (b) => parts.push(b));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(parts) }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end();
  });
}

export async function assetDelivery(base, step, expect) {
  await step('the built files: hashed, long-cached, compressed for a browser that takes it; the page revalidated', async () => {
    const page = await raw(`${base}/`);
    expect(page.status === 200 && page.headers['cache-control'] === 'no-cache', `the page is revalidated (${page.headers['cache-control']})`);
    const tag = page.headers.etag;
    expect(tag, 'the page has an ETag');
    const again = await raw(`${base}/`, { 'If-None-Match': tag });
    expect(again.status === 304 && again.body.length === 0, `an unchanged page answers 304 (${again.status})`);

    // The page itself goes compressed too, and carries the first screen:
    // its script and style rules are inside it, so the sign-in waits for no
    // other file.
    const packed = await raw(`${base}/`, { 'Accept-Encoding': 'gzip, deflate, br' });
    expect(packed.headers['content-encoding'] === 'gzip' && packed.headers.vary === 'Accept-Encoding', `the page is sent in gzip (${packed.headers['content-encoding']})`);
    const html = page.body.toString();
    expect(gunzipSync(packed.body).toString() === html, 'the page unpacks to the plain page');
    expect(packed.body.length * 2 < page.body.length, `the page is smaller in gzip (${packed.body.length} of ${page.body.length} bytes)`);
    const outside = html.replace(/<script[^>]*>[\s\S]*?<\/script>/g, '');
    const inline = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
    expect(/<style>[^<]*\.pad[^<]*<\/style>/.test(outside) && inline.some((s) => s.includes('zlm-first-screen')), 'the page holds the first screen\'s style rules and script');
    const scriptTags = html.match(/<script[^>]*>/g) ?? [];
    expect(!/<link rel="stylesheet"/.test(outside) && !scriptTags.some((t) => / src=/.test(t)), 'the page links no style sheet and loads no script file');
    // The application's scripts, which the first screen fetches once it is up.
    const files = JSON.parse(/<script type="application\/json" id="zlm-app">([^<]*)<\/script>/.exec(html)?.[1] ?? '[]');
    expect(files.some((f) => /\/main-[^/]+\.js$/.test(f)), `the page names the application's scripts under assets/: ${files}`);
    for (const f of files) {
      expect(/-[A-Za-z0-9_-]{8}\.(js|css)$/.test(f), `${f} carries a content hash`);
      const plain = await raw(`${base}${f}`);
      expect(plain.status === 200 && !plain.headers['content-encoding'], `${f} goes plain to a browser that asks no encoding`);
      expect(plain.headers['cache-control'] === 'public, max-age=31536000, immutable', `${f} is kept a year (${plain.headers['cache-control']})`);
      for (const [accept, coding, unpack] of [['gzip, deflate, br', 'br', brotliDecompressSync], ['gzip', 'gzip', gunzipSync]]) {
        const packed = await raw(`${base}${f}`, { 'Accept-Encoding': accept });
        expect(packed.headers['content-encoding'] === coding, `${f} for "${accept}" is sent as ${coding} (${packed.headers['content-encoding']})`);
        expect(packed.headers.vary === 'Accept-Encoding', `${f} says it varies by Accept-Encoding`);
        expect(packed.body.length < plain.body.length, `${f} is smaller in ${coding}`);
        expect(unpack(packed.body).equals(plain.body), `${f} unpacks to the plain file`);
      }
    }
  });
}
