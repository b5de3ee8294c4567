// Scans at the counter. A barcode scanner types its code and Enter, often
// faster than the main computer answers the item look-up of the code before.
// Every scan is queued and looked up strictly one after another, and each is
// handed on exactly once, in the order it was scanned: none is lost, none is
// added twice.

export interface ScanResult<T> {
  seq: number;
  code: string;
  found: T | null;
  error?: string;
}

export class ScanQueue<T> {
  private queue: { seq: number; code: string }[] = [];
  private running = false;
  private seq = 0;
  private idle: (() => void)[] = [];

  constructor(
    private lookup: (code: string) => Promise<T | null>,
    private apply: (r: ScanResult<T>) => void,
  ) {}

  push(code: string): number {
    const c = code.trim();
    if (!c) return -1;
    const seq = ++this.seq;
    this.queue.push({ seq, code: c });
    void this.run();
    return seq;
  }

  get waiting(): number {
    return this.queue.length + (this.running ? 1 : 0);
  }

  // Resolves once every scan so far has been handed on.
  settled(): Promise<void> {
    if (!this.running && this.queue.length === 0) return Promise.resolve();
    return new Promise((r) => this.idle.push(r));
  }

  private async run() {
    if (this.running) return;
    this.running = true;
    while (this.queue.length > 0) {
      const next = this.queue.shift()!;
      let result: ScanResult<T>;
      try {
        result = { ...next, found: await this.lookup(next.code) };
      } catch (e) {
        result = { ...next, found: null, error: e instanceof Error ? e.message : String(e) };
      }
      this.apply(result);
    }
    this.running = false;
    const waiting = this.idle;
    this.idle = [];
    waiting.forEach((r) => r());
  }
}
