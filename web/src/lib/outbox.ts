import { OfflineError } from './api';
import { api } from './routes';
import type { Sale } from './types';

// Bills saved while the main computer could not be reached wait here, in the
// browser's storage, and are sent again with their own ids: a bill whose
// first sending did arrive is answered as stored, never saved twice.

type Body = { id: string; [k: string]: unknown };
const key = 'zlm.outbox';

export function waiting(): Body[] {
  try {
    return JSON.parse(localStorage.getItem(key) ?? '[]') as Body[];
  } catch {
    return [];
  }
}

function store(list: Body[]) {
  localStorage.setItem(key, JSON.stringify(list));
}

export function keep(body: Body) {
  store([...waiting().filter((b) => b.id !== body.id), body]);
}

// Sends every waiting bill once; a bill the server refuses stays for the
// shop to see, one that is saved leaves the box.
export async function flush(): Promise<{ sent: Sale[]; refused: { id: string; error: string }[] }> {
  const sent: Sale[] = [];
  const refused: { id: string; error: string }[] = [];
  for (const b of waiting()) {
    try {
      sent.push(await api('POST /api/sales', { body: b }));
      store(waiting().filter((x) => x.id !== b.id));
    } catch (e) {
      if (e instanceof OfflineError) break;
      refused.push({ id: b.id, error: (e as Error).message });
    }
  }
  return { sent, refused };
}
