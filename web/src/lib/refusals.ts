import { word, type Lang, type WordKey } from './words';

// The main computer refuses a bill's batches and serial numbers in English
// sentences of a fixed form, the item's name first. The counter reads them
// back into the screen's language; any other sentence is shown as it came.
const forms: [RegExp, WordKey][] = [
  [/^(.+): items with serial numbers are counted in whole pieces$/, 'rf.serialWhole'],
  [/^(.+): enter (\S+) serial number\(s\), one for each piece \((\d+) entered\)$/, 'rf.serialCount'],
  [/^(.+): serial number (.+) is not in stock$/, 'rf.serialOut'],
  [/^(.+): serial number (.+) is already in stock$/, 'rf.serialIn'],
  [/^(.+): enter the batch number$/, 'rf.batchNone'],
  [/^(.+): enter the expiry of batch (.+)$/, 'rf.batchExpiry'],
  [/^(.+): choose the batch$/, 'rf.batchChoose'],
  [/^(.+): batch (.+) expired \((.+)\)\. Choose another batch\.$/, 'rf.batchExpired'],
  [/^(.+): batch (.+) has only (\S+) in stock$/, 'rf.batchShort'],
  [/^(.+): batch (.+) is not in stock$/, 'rf.batchOut'],
];

export function refusalIn(lang: Lang, message: string): string {
  for (const [re, key] of forms) {
    const m = re.exec(message);
    if (m) return word(lang, key, ...m.slice(1));
  }
  return message;
}
