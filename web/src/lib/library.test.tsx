import { expect, test } from 'vitest';
import { options, type VNode } from 'preact';
import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';

// The screens import React by name; what runs them, in the tests as in the
// built application, is Preact's layer of it. A React that crept back in
// (a lost alias, a package that brings its own) renders without passing
// Preact's hook below.
test('the screens and Testing Library render through Preact', () => {
  const made: string[] = [];
  const before = options.vnode;
  options.vnode = (v: VNode) => {
    if (typeof v.type === 'string') made.push(v.type);
    before?.(v);
  };
  try {
    function Count() {
      const [n, setN] = useState(2);
      return <button onClick={() => setN(n + 1)}>{n}</button>;
    }
    render(<Count />);
    fireEvent.click(screen.getByRole('button', { name: '2' }));
    expect(screen.getByRole('button').textContent).toBe('3');
    expect(made).toContain('button');
  } finally {
    options.vnode = before;
  }
});
