import { useEffect } from 'react';

// The keyboard habits of a form, as at the counter: Alt and a part's key
// jumps to that part (the element marked data-part with the key), and Enter
// in a field moves on to the next one; Enter in the last field sends the form.

const fieldsSel = 'input:not([type=hidden]):not([disabled]), select:not([disabled]), textarea:not([disabled])';

const visible = (el: HTMLElement) => !el.closest('[hidden]');

// Alt and a letter: focuses the part of root marked with that letter; true
// when there is one.
export function jumpToPart(root: HTMLElement, e: { key: string; altKey: boolean; ctrlKey: boolean; metaKey: boolean }): boolean {
  if (!e.altKey || e.ctrlKey || e.metaKey || e.key.length !== 1) return false;
  const part = root.querySelector<HTMLElement>(`[data-part="${e.key.toLowerCase()}"]`);
  if (!part) return false;
  const target = part.matches(fieldsSel) || part.matches('button') ? part : part.querySelector<HTMLElement>(`${fieldsSel}, button`);
  target?.focus();
  return true;
}

// The part keys work wherever the focus is (on the tabs, or nowhere after
// a click), as long as the screen is shown.
export function usePartKeys(root: React.RefObject<HTMLElement>) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (root.current && !root.current.contains(e.target as Node) && jumpToPart(root.current, e)) e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [root]);
}

export function formKeys(e: React.KeyboardEvent<HTMLElement>) {
  const root = e.currentTarget;
  if (jumpToPart(root, e)) {
    e.preventDefault();
    return;
  }
  if (e.key !== 'Enter' || e.shiftKey || e.altKey || e.ctrlKey || e.metaKey) return;
  const at = e.target as HTMLElement;
  if (!(at instanceof HTMLInputElement || at instanceof HTMLSelectElement)) return;
  // A field with its own Enter (a list to pick from) keeps it.
  if (at.dataset.enter === 'own' || at.type === 'submit') return;
  // Within the field's own form when it has one: its last field sends it.
  const scope: HTMLElement = at.form ?? root;
  const fields = Array.from(scope.querySelectorAll<HTMLElement>(fieldsSel)).filter(visible);
  const i = fields.indexOf(at);
  if (i < 0) return;
  e.preventDefault();
  if (i + 1 < fields.length) fields[i + 1].focus();
  else at.form?.requestSubmit();
}
