import type { WordKey } from './words';

// The GST state codes of India, as the main computer's region table has them:
// the first two digits of every GSTIN.
const stateCodes = new Set([
  '01', '02', '03', '04', '05', '06', '07', '08', '09', '10', '11', '12', '13', '14', '15', '16', '17', '18', '19',
  '20', '21', '22', '23', '24', '26', '27', '29', '30', '31', '32', '33', '34', '35', '36', '37', '38', '97',
]);

const alphabet = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ';

// The check character of a GSTIN's first 14 characters (the portal's rule:
// base 36, every second character weighted 2, the digits of each product in
// base 36 added).
export function gstinCheckChar(first14: string): string {
  let sum = 0;
  for (let i = 0; i < 14; i++) {
    const product = alphabet.indexOf(first14[i]) * (i % 2 === 0 ? 1 : 2);
    sum += Math.floor(product / 36) + (product % 36);
  }
  return alphabet[(36 - (sum % 36)) % 36];
}

// The stored form of a typed tax number: blanks gone, capital letters.
export const tidyTaxId = (s: string) => s.replace(/\s+/g, '').toUpperCase();

// What is wrong with a typed GSTIN, as the word to show at its field with
// its values; null when it is a GSTIN (or nothing was typed).
export function gstinProblem(typed: string): { key: WordKey; args: (string | number)[] } | null {
  const s = tidyTaxId(typed);
  if (!s) return null;
  if (s.length !== 15) return { key: 'gstinLength', args: [s.length] };
  if (!stateCodes.has(s.slice(0, 2))) return { key: 'gstinState', args: [s.slice(0, 2)] };
  // PAN: five letters, four digits, a letter; then the entity number, a
  // letter or digit (usually Z) and the check character.
  if (!/^\d\d[A-Z]{5}\d{4}[A-Z][0-9A-Z]{3}$/.test(s)) return { key: 'gstinShape', args: [] };
  if (gstinCheckChar(s) !== s[14]) return { key: 'gstinCheck', args: [] };
  return null;
}

// A party's tax number is a GSTIN when the party is in India: its own
// country when one is typed, else the shop's (the main computer's rule:
// an Indian-rupee shop is in India).
export const isIndianParty = (partyCountry: string, shopCurrency: string) =>
  partyCountry.trim() ? partyCountry.trim().toUpperCase() === 'IN' : shopCurrency === 'INR';
