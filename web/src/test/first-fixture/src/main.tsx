import { who } from './lib/shared';

export async function takeOver() {
  return who('app') + (await import('./Counter')).counter();
}
