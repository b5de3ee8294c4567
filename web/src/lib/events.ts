import { useEffect, useRef } from 'react';

// Live change events: the server names a topic ("sales", "items", ...) after
// every write on any device; screens reload what they show for their topics.

// Every topic the server's route table publishes; "*" is heard after the
// stream was down, when any of them may have changed.
export type Topic =
  | 'account-groups' | 'accounts' | 'audits' | 'auth' | 'backup' | 'bills' | 'books' | 'companies' | 'company'
  | 'data' | 'dine' | 'entries' | 'exchanges' | 'export' | 'import' | 'item-attrs' | 'item-groups' | 'items'
  | 'jobs' | 'lan' | 'parties' | 'people' | 'print' | 'remote' | 'sales' | 'setup' | 'support' | 'update'
  | 'users' | 'whatsapp';
export type Heard = Topic | '*';

type Listener = (topic: Heard) => void;
const listeners = new Set<Listener>();
let source: EventSource | null = null;

function ensureSource(again = false) {
  if (source || typeof EventSource === 'undefined') return;
  const s = new EventSource('/api/events');
  source = s;
  // Changes made while the stream was down were not heard: reload all, also
  // when the browser itself reconnected (the main computer restarted).
  let heard = again;
  s.onopen = () => {
    if (heard) listeners.forEach((l) => l('*'));
    heard = true;
  };
  s.onmessage = (e) => {
    // The server sends only the topics of its route table.
    const topic = String(e.data) as Heard;
    listeners.forEach((l) => l(topic));
  };
  // The browser retries a dropped stream by itself, but gives up on an
  // answer that is no stream (signed out, or the shop being switched): try
  // again a little later.
  s.onerror = () => {
    if (s.readyState !== EventSource.CLOSED) return;
    if (source === s) source = null;
    setTimeout(() => {
      if (listeners.size > 0) ensureSource(true);
    }, 5000);
  };
}

export function closeEvents() {
  source?.close();
  source = null;
}

export function subscribe(l: Listener): () => void {
  ensureSource();
  listeners.add(l);
  return () => listeners.delete(l);
}

// For tests: deliver a topic as if the server had sent it.
export function publishForTest(topic: Heard) {
  listeners.forEach((l) => l(topic));
}

// Calls reload whenever one of the topics changes elsewhere. Off, it does
// not listen: before sign-in the stream would only be refused.
export function useTopics(topics: Topic[], reload: () => void, on = true) {
  const ref = useRef(reload);
  ref.current = reload;
  const key = topics.join(',');
  useEffect(() => {
    if (!on) return;
    const wanted = new Set<string>(key.split(','));
    const stop = subscribe((t) => {
      if (t === '*' || wanted.has(t)) ref.current();
    });
    return () => {
      stop();
      if (listeners.size === 0) closeEvents();
    };
  }, [key, on]);
}
