// A stand-in for the print server of the main computer: enough of IPP for
// the program to list one page printer, send it a job and see it finish.
// Each job's document (the PDF the program made of the browser's pages) is
// kept for the run to look at.
import { createServer } from 'node:http';

const TAG = { op: 0x01, job: 0x02, end: 0x03, printer: 0x04, int: 0x21, bool: 0x22, enum: 0x23, text: 0x41, name: 0x42, keyword: 0x44, uri: 0x45, charset: 0x47, lang: 0x48, mime: 0x49 };

function attr(tag, name, values) {
  const parts = [];
  (Array.isArray(values) ? values : [values]).forEach((v, i) => {
    let value;
    if (tag === TAG.int || tag === TAG.enum) {
      value = Buffer.alloc(4);
      value.writeInt32BE(v);
    } else if (tag === TAG.bool) value = Buffer.from([v ? 1 : 0]);
    else value = Buffer.from(String(v), 'utf8');
    const n = i === 0 ? Buffer.from(name, 'utf8') : Buffer.alloc(0);
    const head = Buffer.alloc(3);
    head.writeUInt8(tag, 0);
    head.writeUInt16BE(n.length, 1);
    const len = Buffer.alloc(2);
    len.writeUInt16BE(value.length);
    parts.push(head, n, len, value);
  });
  return Buffer.concat(parts);
}

function answer(requestId, status, groups) {
  const head = Buffer.alloc(8);
  head.writeUInt16BE(0x0200, 0);
  head.writeUInt16BE(status, 2);
  head.writeUInt32BE(requestId, 4);
  const op = Buffer.concat([Buffer.from([TAG.op]), attr(TAG.charset, 'attributes-charset', 'utf-8'), attr(TAG.lang, 'attributes-natural-language', 'en')]);
  return Buffer.concat([head, op, ...groups, Buffer.from([TAG.end])]);
}

// Where the attributes end and the document begins.
function documentOf(body) {
  let i = 8;
  while (i < body.length) {
    const tag = body[i++];
    if (tag === TAG.end) return body.subarray(i);
    if (tag < 0x10) continue; // a group begins
    const n = body.readUInt16BE(i);
    i += 2 + n;
    const v = body.readUInt16BE(i);
    i += 2 + v;
  }
  return Buffer.alloc(0);
}

export function fakePrinter(name) {
  const jobs = [];
  const printer = (port) =>
    Buffer.concat([
      Buffer.from([TAG.printer]),
      attr(TAG.name, 'printer-name', name),
      attr(TAG.enum, 'printer-type', 0x4 | 0x20000),
      attr(TAG.enum, 'printer-state', 3),
      attr(TAG.keyword, 'printer-state-reasons', 'none'),
      attr(TAG.bool, 'printer-is-accepting-jobs', true),
      attr(TAG.mime, 'document-format-supported', ['application/pdf', 'application/octet-stream']),
      attr(TAG.text, 'printer-make-and-model', 'Office LaserJet A4'),
      attr(TAG.keyword, 'media-default', 'iso_a4_210x297mm'),
      attr(TAG.uri, 'device-uri', `ipp://127.0.0.1:${port}/ipp/print`),
    ]);
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      const op = body.length >= 8 ? body.readUInt16BE(2) : 0;
      const id = body.length >= 8 ? body.readUInt32BE(4) : 0;
      const port = server.address().port;
      let out;
      if (op === 0x4002 || op === 0x000b) out = answer(id, 0, [printer(port)]); // list, attributes
      else if (op === 0x0002) {
        jobs.push(documentOf(body));
        out = answer(id, 0, [Buffer.concat([Buffer.from([TAG.job]), attr(TAG.int, 'job-id', jobs.length), attr(TAG.enum, 'job-state', 9)])]);
      } else if (op === 0x0009) {
        out = answer(id, 0, [Buffer.concat([Buffer.from([TAG.job]), attr(TAG.enum, 'job-state', 9)])]);
      } else out = answer(id, 0x0501, []); // not supported
      res.writeHead(200, { 'Content-Type': 'application/ipp', 'Content-Length': out.length });
      res.end(out);
    });
  });
  return {
    jobs,
    listen: () => new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port))),
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
