import { afterEach, describe, expect, it, vi } from 'vitest';
import { closeEvents, subscribe } from './events';

// A stand-in for the browser's event stream, driven by the test.
class FakeSource {
  static CLOSED = 2;
  static made: FakeSource[] = [];
  readyState = 0;
  onmessage: ((e: { data: string }) => void) | null = null;
  onerror: (() => void) | null = null;
  onopen: (() => void) | null = null;
  constructor(public url: string) {
    FakeSource.made.push(this);
  }
  close() {
    this.readyState = FakeSource.CLOSED;
  }
}

describe('live events', () => {
  afterEach(() => {
    closeEvents();
    vi.useRealTimers();
    vi.unstubAllGlobals();
    FakeSource.made = [];
  });

  it('hands each topic to the listeners, and after a refused stream opens a new one and reloads everything', async () => {
    vi.useFakeTimers();
    vi.stubGlobal('EventSource', FakeSource);
    const heard: string[] = [];
    const stop = subscribe((t) => heard.push(t));
    expect(FakeSource.made.map((s) => s.url)).toEqual(['/api/events']);
    const first = FakeSource.made[0];
    first.onmessage!({ data: 'sales' });
    first.onmessage!({ data: 'items' });
    // Signed out: the answer is no stream, and the browser gives up.
    first.readyState = FakeSource.CLOSED;
    first.onerror!();
    expect(FakeSource.made).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(FakeSource.made).toHaveLength(2);
    FakeSource.made[1].onopen!();
    expect(heard).toEqual(['sales', 'items', '*']);
    // A drop the browser retries itself opens nothing new.
    FakeSource.made[1].onerror!();
    await vi.advanceTimersByTimeAsync(5000);
    expect(FakeSource.made).toHaveLength(2);
    stop();
  });

  it('reloads everything when the browser reconnects a dropped stream by itself, but not on the first opening', () => {
    vi.stubGlobal('EventSource', FakeSource);
    const heard: string[] = [];
    const stop = subscribe((t) => heard.push(t));
    const s = FakeSource.made[0];
    s.onopen!();
    expect(heard).toEqual([]);
    // The main computer restarts: the browser retries the same stream.
    s.onerror!();
    s.onopen!();
    expect(heard).toEqual(['*']);
    expect(FakeSource.made).toHaveLength(1);
    stop();
  });
});
