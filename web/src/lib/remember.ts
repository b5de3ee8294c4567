import { filled, readValues, type Attrs } from './billfields';
import type { MaskField } from './types';

// Bill fields the business type marks to remember on the customer (an eye
// prescription, a doctor): sent with the party when a bill is saved, so the
// main computer keeps them with the customer, and offered on their next bill.

export const rememberedKeys = (fields: MaskField[]) => fields.filter((f) => f.rememberOnCustomer).map((f) => f.key);

// The remembered values among a bill's saved ones.
export function toRemember(fields: MaskField[], saved: Attrs): Attrs {
  const out: Attrs = {};
  for (const k of rememberedKeys(fields)) if (filled(saved[k])) out[k] = saved[k];
  return out;
}

// A known customer's stored values of the remembered fields, as the fields
// read them; empty when there are none.
export function storedDetails(fields: MaskField[], partyAttrs: Record<string, unknown> | undefined): Attrs {
  const values = readValues(partyAttrs);
  const out: Attrs = {};
  for (const k of rememberedKeys(fields)) if (filled(values[k])) out[k] = values[k];
  return out;
}
