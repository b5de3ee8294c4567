// Gives the built scripts and style sheets compressed copies beside them
// ("x.js.gz", "x.js.br"), made once at the best settings, so the program
// sends them to a browser that takes the encoding without compressing on
// each request. A copy is kept only when it is smaller than its file.
// Usage: node scripts/precompress.mjs <built folder>
import { readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';

const dir = process.argv[2];
if (!dir) {
  console.error('usage: node scripts/precompress.mjs <built folder>');
  process.exit(2);
}

const walk = (d) => readdirSync(d, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? walk(join(d, e.name)) : [join(d, e.name)]));

for (const file of walk(dir)) {
  if (!/\.(js|mjs|css)$/.test(file)) continue;
  const plain = readFileSync(file);
  const copies = [
    ['.gz', gzipSync(plain, { level: 9 })],
    ['.br', brotliCompressSync(plain, { params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: plain.length } })],
  ];
  for (const [suffix, bytes] of copies) {
    if (bytes.length < plain.length) writeFileSync(file + suffix, bytes);
    else rmSync(file + suffix, { force: true });
  }
}
