import { describe, expect, it } from 'vitest';
import { nextTick, ref } from 'vue';
import type { InteractionKind } from '../src/model/pet/situation';
import { createPetPointer, isOnPet } from '../src/views/pet/pointer';
import { petKeyAction, petWindowSize, startWindowSizing } from '../src/views/pet/window';
import { createDevTester, DEV_TESTER_KEY, type TesterStorage } from '../src/views/pet/dev_tester';
import { settle } from './support/fake_core';
import { FakeClock } from './support/fake_clock';

function pointer(drag: () => Promise<unknown> = () => new Promise(() => {})) {
  const clock = new FakeClock(0);
  const log: string[] = [];
  const played: InteractionKind[] = [];
  let dragging = false;
  const p = createPetPointer({
    clock,
    startDragging: () => {
      log.push('drag');
      return drag();
    },
    setDragging: (on) => (dragging = on),
    play: (kind) => void played.push(kind),
    toggleControlPanel: () => void log.push('panel'),
  });
  return { p, clock, log, played, dragging: () => dragging };
}

// Presses the primary button, waits, and releases on the pet or beside it.
function click(t: ReturnType<typeof pointer>, holdMs = 0, onPet = true): void {
  t.p.press(0);
  t.clock.advance(holdMs);
  t.p.release(onPet);
}

describe('pointer', () => {
  it('a press held for 150 ms drags the window and gives no pat', async () => {
    let finish = () => {};
    const t = pointer(() => new Promise<void>((resolve) => (finish = resolve)));
    t.p.press(0);
    expect(t.p.pressing.value).toBe(true);
    t.clock.advance(149);
    expect(t.log).toEqual([]);
    t.clock.advance(1);
    expect([t.log, t.p.pressing.value, t.dragging()]).toEqual([['drag'], false, true]);
    finish();
    await settle();
    expect(t.dragging()).toBe(false);
    t.p.release(true);
    t.clock.advance(1000);
    expect(t.played).toEqual([]);
  });

  it('a failed drag start clears the drag flag', async () => {
    const t = pointer(() => Promise.reject(new Error('refused')));
    t.p.press(0);
    t.clock.advance(150);
    await settle();
    expect(t.dragging()).toBe(false);
  });

  it('a release after 100 ms pats 250 ms later', () => {
    const t = pointer();
    click(t, 100);
    t.clock.advance(249);
    expect(t.played).toEqual([]);
    t.clock.advance(1);
    expect([t.played, t.log]).toEqual([['pat'], []]);
  });

  it.each([
    { clicks: 2, played: ['poke'] },
    { clicks: 3, played: ['poke', 'pat'] },
    { clicks: 4, played: ['poke', 'poke'] },
  ])('$clicks releases within 250 ms play $played', ({ clicks, played }) => {
    const t = pointer();
    for (let i = 0; i < clicks; i++) {
      click(t, 20);
      t.clock.advance(100);
    }
    t.clock.advance(1000);
    expect(t.played).toEqual(played);
  });

  it('a release beside the pet is no click', () => {
    const t = pointer();
    click(t, 20, false);
    t.clock.advance(1000);
    expect(t.played).toEqual([]);
  });

  it('other buttons start nothing, yet their release counts while the last press was a click', () => {
    const t = pointer();
    t.p.press(2);
    t.clock.advance(500);
    expect([t.log, t.p.pressing.value]).toEqual([[], false]);
    t.p.release(true);
    t.clock.advance(250);
    expect(t.played).toEqual(['pat']);
  });

  it('a right click on the pet after a left click toggles the panel and pats as well', () => {
    const t = pointer();
    click(t, 30);
    t.clock.advance(300);
    t.p.press(2);
    t.p.contextMenu();
    t.p.release(true);
    t.clock.advance(250);
    expect([t.log, t.played]).toEqual([['panel'], ['pat', 'pat']]);
  });

  it('leaving the window cancels the drag and the next release is no click, but a pending pat stays', () => {
    const t = pointer();
    click(t, 10);
    t.p.enter();
    t.p.press(0);
    t.p.leave();
    expect([t.p.isHovering.value, t.p.pressing.value]).toEqual([false, false]);
    t.clock.advance(150);
    expect(t.log).toEqual([]);
    t.p.release(true);
    t.clock.advance(250);
    expect(t.played).toEqual(['pat']);
  });

  it('every release clears the drag flag 50 ms later', () => {
    const t = pointer();
    t.p.press(0);
    t.clock.advance(150);
    expect(t.dragging()).toBe(true);
    t.p.release(false);
    t.clock.advance(49);
    expect(t.dragging()).toBe(true);
    t.clock.advance(1);
    expect(t.dragging()).toBe(false);
  });

  it('leaves no timer behind once disposed', () => {
    const t = pointer();
    click(t, 10);
    t.p.press(0);
    t.p.dispose();
    expect(t.clock.pending).toBe(0);
  });
});

describe('what counts as the pet', () => {
  it.each([
    { name: 'the canvas box itself', build: () => withBox((box) => box), on: true },
    { name: 'an element inside it', build: () => withBox((box) => box.appendChild(document.createElement('canvas'))), on: true },
    {
      name: 'a drawn vector shape',
      build: () => withBox((box) => box.appendChild(document.createElementNS('http://www.w3.org/2000/svg', 'svg')).appendChild(document.createElementNS('http://www.w3.org/2000/svg', 'path'))),
      on: false,
    },
    { name: 'an element beside it', build: () => withBox(() => document.body.appendChild(document.createElement('button'))), on: false },
    { name: 'nothing', build: () => null, on: false },
  ])('$name: $on', ({ build, on }) => {
    expect(isOnPet(build())).toBe(on);
  });

  function withBox(pick: (box: HTMLElement) => Element): Element {
    const box = document.createElement('div');
    box.className = 'pet-canvas';
    document.body.appendChild(box);
    return pick(box);
  }
});

describe('window size', () => {
  it.each([
    { skin: { width: 82, height: 100 }, strip: { behindWidth: 0, aheadWidth: 0 }, size: { width: 98, height: 122 } },
    { skin: { width: 48, height: 48 }, strip: { behindWidth: 0, aheadWidth: 0 }, size: { width: 64, height: 70 } },
    { skin: { width: 82, height: 100 }, strip: { behindWidth: 24, aheadWidth: 40 }, size: { width: 162, height: 122 } },
    { skin: undefined, strip: { behindWidth: 0, aheadWidth: 0 }, size: null },
  ])('skin $skin with strips $strip gives $size', ({ skin, strip, size }) => {
    expect(petWindowSize(skin, strip)).toEqual(size);
  });

  it('debounces changes by 100 ms and sends only a new size', async () => {
    const clock = new FakeClock(0);
    const calls: string[] = [];
    const wanted = ref<{ width: number; height: number } | null>({ width: 64, height: 70 });
    const stop = startWindowSizing(() => wanted.value, clock, async (w, h) => void calls.push(`${w}x${h}`));
    clock.advance(100);
    expect(calls).toEqual(['64x70']);

    wanted.value = { width: 98, height: 122 };
    await nextTick();
    clock.advance(60);
    wanted.value = { width: 100, height: 122 };
    await nextTick();
    clock.advance(99);
    expect(calls).toEqual(['64x70']);
    clock.advance(1);
    expect(calls).toEqual(['64x70', '100x122']);

    // Back and forth within the debounce ends on the size already applied: no call.
    wanted.value = { width: 64, height: 70 };
    await nextTick();
    wanted.value = { width: 100, height: 122 };
    await nextTick();
    clock.advance(200);
    expect(calls).toEqual(['64x70', '100x122']);
    stop();
    expect(clock.pending).toBe(0);
  });

  it('a failed size change is remembered and not retried until the size changes', async () => {
    const clock = new FakeClock(0);
    let calls = 0;
    const wanted = ref({ width: 64, height: 70 });
    const stop = startWindowSizing(() => wanted.value, clock, () => {
      calls++;
      return Promise.reject(new Error('refused'));
    });
    clock.advance(100);
    wanted.value = { width: 64, height: 70 };
    await nextTick();
    clock.advance(100);
    await settle();
    expect(calls).toBe(1);
    stop();
  });
});

describe('keys', () => {
  const press = (key: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey', boolean>> = {}) =>
    petKeyAction({ key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });

  it.each([
    { key: 't', mods: {}, action: 'tasks' },
    { key: 'T', mods: { shiftKey: true }, action: 'tasks' },
    { key: 't', mods: { ctrlKey: true }, action: null },
    { key: 't', mods: { metaKey: true }, action: null },
    { key: 't', mods: { altKey: true }, action: null },
    { key: 'D', mods: { ctrlKey: true, shiftKey: true }, action: 'tester' },
    { key: 'd', mods: { metaKey: true, shiftKey: true }, action: 'tester' },
    { key: 'd', mods: { ctrlKey: true }, action: null },
    { key: 'd', mods: {}, action: null },
    { key: 'Enter', mods: {}, action: null },
  ])('$key with $mods: $action', ({ key, mods, action }) => {
    expect(press(key, mods)).toBe(action);
  });
});

describe('developer tester switches', () => {
  function memory(fail: Partial<Record<'get' | 'set' | 'remove', boolean>> = {}) {
    const data = new Map<string, string>();
    const storage: TesterStorage = {
      getItem: (k) => {
        if (fail.get) throw new Error('denied');
        return data.get(k) ?? null;
      },
      setItem: (k, v) => {
        if (fail.set) throw new Error('denied');
        data.set(k, v);
      },
      removeItem: (k) => {
        if (fail.remove) throw new Error('denied');
        data.delete(k);
      },
    };
    return { data, storage };
  }

  it('is on at start only when the stored flag is "1"', () => {
    for (const [stored, on] of [['1', true], ['true', false], [null, false]] as const) {
      const { data, storage } = memory();
      if (stored !== null) data.set(DEV_TESTER_KEY, stored);
      const tester = createDevTester(() => storage);
      tester.loadFlag();
      expect(tester.enabled.value).toBe(on);
    }
    const tester = createDevTester(() => memory({ get: true }).storage);
    tester.loadFlag();
    expect(tester.enabled.value).toBe(false);
  });

  it('only a kept switch-on stores the flag; switching off closes the popover, removes the flag and clears the selection', () => {
    const { data, storage } = memory();
    const tester = createDevTester(() => storage);
    // The small button's switch-on lasts for this run only.
    tester.setEnabled(true);
    expect([tester.enabled.value, data.has(DEV_TESTER_KEY)]).toEqual([true, false]);
    tester.setEnabled(false);
    tester.toggle(true);
    expect(data.get(DEV_TESTER_KEY)).toBe('1');
    tester.togglePopover();
    tester.pick('blocked');
    tester.toggle();
    expect([tester.enabled.value, tester.popoverOpen.value, tester.selected.value, data.has(DEV_TESTER_KEY)]).toEqual([false, false, null, false]);
  });

  it('a failed removal keeps the selection', () => {
    const tester = createDevTester(() => memory({ remove: true }).storage);
    tester.setEnabled(true);
    tester.pick('review');
    tester.setEnabled(false);
    expect([tester.enabled.value, tester.selected.value]).toEqual([false, 'review']);
  });

  it('a pill selects its key, again clears it; reset clears', () => {
    const tester = createDevTester(() => memory().storage);
    tester.pick('working');
    tester.pick('idle');
    expect(tester.selected.value).toBe('idle');
    tester.pick('idle');
    expect(tester.selected.value).toBeNull();
    tester.pick('blocked');
    tester.reset();
    expect(tester.selected.value).toBeNull();
  });
});
