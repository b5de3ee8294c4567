// The server checks a form and answers its first fault as one sentence; the
// form shows that sentence at the field it is about.
const rules: [RegExp, string][] = [
  [/business type/i, 'sector'],
  [/print name/i, 'printName'],
  [/company name|shop name/i, 'name'],
  [/address/i, 'address'],
  [/phone, email or tax number|gstin|tax number/i, 'taxId'],
  [/logo/i, 'logo'],
  [/currency/i, 'currency'],
  [/GST, VAT or No tax/i, 'taxSystem'],
  [/default tax/i, 'defaultTaxBp'],
  [/tax rates/i, 'taxRates'],
  [/round the bill/i, 'roundTo'],
  [/prices include tax/i, 'priceMode'],
  [/screen language/i, 'lang'],
  [/financial year/i, 'fyStart'],
  [/barcode/i, 'barcode'],
  [/country/i, 'country'],
  [/state/i, 'state'],
  [/LUT/, 'lut'],
  [/shop detail/i, 'attrs'],
];

// The field a message is about, or "" when it names none of them.
export function fieldOf(message: string): string {
  for (const [re, field] of rules) if (re.test(message)) return field;
  return '';
}
