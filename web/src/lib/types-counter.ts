// The shapes of the counter's day summary and the shop's print settings, as
// the server answers them.

export interface DaySummary {
  date: string;
  bills: number;
  total: number;
  paid: number;
  due: number;
  returns: number;
}

export type PrintLayout = 'thermal' | 'a4' | 'a5';

// The shop's printing choices; every key is always present in an answer.
export interface PrintSettings {
  layout: '' | PrintLayout;
  landscape: boolean;
  logo: boolean;
  taxSummary: boolean;
  due: boolean;
  terms: boolean;
  termsText: string;
  shopAddress: boolean;
  shopContact: boolean;
  shopTaxId: boolean;
  partyAddress: boolean;
  partyMobile: boolean;
  partyTaxId: boolean;
  details: boolean;
  notes: boolean;
  lang: '' | 'en' | 'hi' | 'ar';
  printers: Partial<Record<PrintLayout, string>>;
  kotPrinter: string;
}

// The counter's routes beside the bills': the day's summary and the print
// settings.
declare module './routes' {
  interface Routes {
    'GET /api/sales/day': { query: { date?: string; side?: string }; answer: DaySummary };
    'GET /api/print/settings': { answer: PrintSettings };
    'PUT /api/print/settings': { body: PrintSettings; answer: PrintSettings };
  }
}
