import { fireEvent } from '@testing-library/react';

// Typing into a field makes the browser send an input event for each change
// and a change event when the field is left. React's onChange answers both;
// Preact's layer, which the screens run on, answers the input event, as it
// does in the browser. A test's change to a typed field is sent as the
// browser sends it: the input event, then the change.
const change = fireEvent.change;
const typed = (el: unknown) =>
  el instanceof HTMLTextAreaElement || (el instanceof HTMLInputElement && !['checkbox', 'radio', 'file'].includes(el.type));
fireEvent.change = (el, init) => {
  if (typed(el)) fireEvent.input(el, init);
  return change(el, init);
};
