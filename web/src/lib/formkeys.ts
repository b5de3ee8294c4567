// The keyboard habits of a form, as at the counter: Alt and a part's key
// jumps to that part (the element marked data-part with the key), and Enter
// in a field moves on to the next one; Enter in the last field sends the form.

const fieldsSel = 'input:not([type=hidden]):not([disabled]), select:not([disabled]), textarea:not([disabled])';

const visible = (el: HTMLElement) => !el.closest('[hidden]');

export function formKeys(e: React.KeyboardEvent<HTMLElement>) {
  const root = e.currentTarget;
  if (e.altKey && !e.ctrlKey && !e.metaKey && e.key.length === 1) {
    const part = root.querySelector<HTMLElement>(`[data-part="${e.key.toLowerCase()}"]`);
    if (!part) return;
    e.preventDefault();
    const target = part.matches(fieldsSel) || part.matches('button') ? part : part.querySelector<HTMLElement>(`${fieldsSel}, button`);
    target?.focus();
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
