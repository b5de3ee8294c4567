import { useEffect, useRef } from 'react';

// Live change events: the server names a topic ("sales", "items", ...) after
// every write on any device; screens reload what they show for their topics.

type Listener = (topic: string) => void;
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
    const topic = String(e.data);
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
export function publishForTest(topic: string) {
  listeners.forEach((l) => l(topic));
}

// Calls reload whenever one of the topics changes elsewhere. Off, it does
// not listen: before sign-in the stream would only be refused.
export function useTopics(topics: string[], reload: () => void, on = true) {
  const ref = useRef(reload);
  ref.current = reload;
  const key = topics.join(',');
  useEffect(() => {
    if (!on) return;
    const wanted = new Set(key.split(','));
    const stop = subscribe((t) => {
      if (t === '*' || wanted.has(t)) ref.current();
    });
    return () => {
      stop();
      if (listeners.size === 0) closeEvents();
    };
  }, [key, on]);
}
