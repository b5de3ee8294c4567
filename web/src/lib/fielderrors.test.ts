import { expect, it } from 'vitest';
import { fieldOf } from './fielderrors';

// Sentences as the server words its profile checks.
it.each([
  ['Please type the company name', 'name'],
  ['Print name is too long (max 120 letters)', 'printName'],
  ['Address is too long (max 300 letters)', 'address'],
  ['Please choose a currency', 'currency'],
  ['Please choose GST, VAT or No tax', 'taxSystem'],
  ['Default tax must be between 0% and 50%', 'defaultTaxBp'],
  ['Please choose how to round the bill', 'roundTo'],
  ['Barcode running number must have 4 to 10 digits', 'barcode'],
  ['State name is too long (max 60 letters)', 'state'],
  ['Please choose your business type', 'sector'],
  ['Something went wrong on the main computer. Please try again.', ''],
])('%s belongs to "%s"', (msg, field) => {
  expect(fieldOf(msg)).toBe(field);
});
