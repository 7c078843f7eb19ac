// Where the page's focus keeper places the focus that something other than
// the user took away, over a small view of cards: each case focuses a
// control, changes the page as an action would and names where the focus
// must be. jsdom moves the focus of a removed control to the body as a
// browser does, but leaves it on a disabled one: `disable` moves it too.
import { fireEvent } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { broughtUp, holdFocus, installFocusKeeper } from '../src/shared/focus';

const view = `
  <nav aria-label="Workspace"><button>Home</button><button>Engine</button></nav>
  <main>
    <header><h1>Engine</h1></header>
    <section aria-label="Registered engines">
      <h2>Registered engines</h2>
      <button>Refresh</button>
      <article aria-label="Engine #1"><button>Set default</button><button data-destructive>Unregister</button></article>
      <article aria-label="Engine #2"><button>Set default</button><button>Verify</button><button data-destructive>Unregister</button></article>
      <article aria-label="Engine #3"><button>Set default</button><button data-destructive>Unregister</button></article>
    </section>
    <section aria-label="Managed engines">
      <button>Uninstall to quarantine</button>
      <button data-destructive>Clear quota</button>
    </section>
  </main>`;

let uninstall: () => void;
beforeEach(() => {
  document.body.innerHTML = view;
  uninstall = installFocusKeeper();
});
afterEach(() => {
  uninstall();
  document.body.innerHTML = '';
});

const $ = (selector: string) => document.querySelector<HTMLElement>(selector)!;
const button = (scope: string, name: string) =>
  [...$(scope).querySelectorAll<HTMLElement>('button')].find((node) => node.textContent === name)!;
// The keeper hears of a change once its mutations are delivered.
const delivered = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** What a browser does to a focused control that is disabled (jsdom's own blur() ignores one). */
function disable(control: HTMLElement) {
  control.blur();
  control.setAttribute('disabled', '');
}

/** A panel the user's press on `opener` brings up, holding a Cancel of its own. */
function openPanel(opener: HTMLElement): HTMLElement {
  opener.focus();
  fireEvent.keyDown(opener, { key: 'Enter' });
  const panel = document.createElement('section');
  panel.setAttribute('aria-label', 'Confirm operation');
  panel.innerHTML = '<button data-destructive>Cancel</button><button data-destructive>Confirm operation</button>';
  $('main').append(panel);
  broughtUp(panel);
  button('section[aria-label="Confirm operation"]', 'Cancel').focus();
  return panel;
}

interface Case {
  name: string;
  /** Focuses a control and changes the page as an action would. */
  act(): void;
  /** Where the focus must be then. */
  expected(): Element;
}

const cases: Case[] = [
  {
    name: 'a card removed with its control: the card that took its place',
    act: () => {
      button('[aria-label="Engine #1"]', 'Unregister').focus();
      $('[aria-label="Engine #1"]').remove();
    },
    expected: () => $('[aria-label="Engine #2"]'),
  },
  {
    name: 'the last card removed: the card before it, not its destructive control',
    act: () => {
      button('[aria-label="Engine #3"]', 'Unregister').focus();
      $('[aria-label="Engine #3"]').remove();
    },
    expected: () => $('[aria-label="Engine #2"]'),
  },
  {
    name: 'a control disabled beside a destructive one: its own card',
    act: () => {
      const control = button('[aria-label="Engine #3"]', 'Set default');
      control.focus();
      disable(control);
    },
    expected: () => $('[aria-label="Engine #3"]'),
  },
  {
    name: 'a control removed alone: its own card',
    act: () => {
      const control = button('[aria-label="Engine #2"]', 'Verify');
      control.focus();
      control.remove();
    },
    expected: () => $('[aria-label="Engine #2"]'),
  },
  {
    name: 'a card hidden: the card after it',
    act: () => {
      button('[aria-label="Engine #2"]', 'Verify').focus();
      $('[aria-label="Engine #2"]').hidden = true;
    },
    expected: () => $('[aria-label="Engine #3"]'),
  },
  {
    name: 'a panel closed by its own Cancel: the control that opened it',
    act: () => openPanel(button('[aria-label="Managed engines"]', 'Uninstall to quarantine')).remove(),
    expected: () => button('[aria-label="Managed engines"]', 'Uninstall to quarantine'),
  },
  {
    name: 'a panel closed whose opener removes at once: the region in its place, not the opener',
    act: () => openPanel(button('[aria-label="Managed engines"]', 'Clear quota')).remove(),
    expected: () => $('[aria-label="Managed engines"]'),
  },
  {
    name: 'a control that opened another view: that view\'s heading',
    act: () => {
      button('[aria-label="Managed engines"]', 'Uninstall to quarantine').focus();
      $('h1').textContent = 'Projects';
      for (const section of document.querySelectorAll('main section')) section.remove();
    },
    expected: () => $('h1'),
  },
  {
    name: 'the view emptied of its regions: its heading, never the sidebar',
    act: () => {
      button('[aria-label="Managed engines"]', 'Uninstall to quarantine').focus();
      for (const section of document.querySelectorAll('main section')) section.remove();
    },
    expected: () => $('h1'),
  },
  {
    name: 'what the action brought up, before the card in its place',
    act: () => {
      const control = button('[aria-label="Engine #1"]', 'Set default');
      control.focus();
      fireEvent.keyDown(control, { key: 'Enter' });
      const line = document.createElement('p');
      line.textContent = 'Default engine set.';
      $('[aria-label="Registered engines"]').prepend(line);
      broughtUp(line);
      $('[aria-label="Engine #1"]').remove();
    },
    expected: () => $('main p'),
  },
  {
    name: 'a press elsewhere first: the body, where the user left it',
    act: () => {
      button('[aria-label="Engine #1"]', 'Unregister').focus();
      fireEvent.pointerDown($('h1'));
      $('[aria-label="Engine #1"]').remove();
    },
    expected: () => document.body,
  },
];

describe('the focus keeper places a focus taken away', () => {
  it.each(cases)('$name', async ({ act, expected }) => {
    act();
    await delivered();
    expect(document.activeElement).toBe(expected());
    expect(document.activeElement?.matches('[data-destructive]')).toBe(false);
  });

  it('hands on from a card it placed the focus on to what the action brings up next', async () => {
    const control = button('[aria-label="Engine #1"]', 'Unregister');
    control.focus();
    fireEvent.keyDown(control, { key: 'Enter' });
    $('[aria-label="Engine #1"]').remove();
    await delivered();
    expect(document.activeElement).toBe($('[aria-label="Engine #2"]'));
    const line = document.createElement('p');
    $('main').prepend(line);
    broughtUp(line);
    expect(document.activeElement).toBe(line);
  });

  it('leaves a control its command holds alone, and places the focus once the hold lets go of it gone', async () => {
    const control = button('[aria-label="Engine #1"]', 'Set default');
    control.focus();
    const hold = holdFocus({ givesBack: true });
    disable(control);
    await delivered();
    expect(document.activeElement).toBe(document.body);
    control.removeAttribute('disabled');
    hold.restore();
    expect(document.activeElement).toBe(control);

    const again = holdFocus({ givesBack: true });
    $('[aria-label="Engine #1"]').remove();
    await delivered();
    expect(document.activeElement).toBe(document.body);
    // Its component went away with the command still running.
    again.release();
    await delivered();
    expect(document.activeElement).toBe($('[aria-label="Engine #2"]'));
  });

  it('keeps a body hold through its own placement: a panel asked for still takes the focus', async () => {
    const control = button('[aria-label="Managed engines"]', 'Uninstall to quarantine');
    control.focus();
    control.remove();
    const request = holdFocus();
    await delivered();
    expect(document.activeElement).toBe($('[aria-label="Managed engines"]'));
    expect(request.kept()).toBe(true);
    fireEvent.pointerDown($('h1'));
    expect(request.kept()).toBe(false);
  });
});
