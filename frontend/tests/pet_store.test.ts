import { describe, expect, it } from 'vitest';
import type { RiskItem } from '../src/model/monitor/types';
import { normalizeTask } from '../src/model/tasks/normalize';
import { usePetStore } from '../src/stores/pet';
import { useFakePetClock } from './support/fake_clock';

const fake = useFakePetClock(1_000_000);
const risk = (level: string, title = ''): RiskItem => ({ level, title, detail: '', source: 'git' });

describe('interactions', () => {
  it('a new interaction replaces the running one and gets its own full duration', () => {
    const pet = usePetStore();
    pet.playInteraction('pat');
    fake.clock.advance(500);
    pet.playInteraction('poke');
    expect(pet.interactionState).toBe('poke');
    expect(pet.interactionTick).toBe(2);
    // The pat would have ended here; the poke goes on until 1000 ms after it began.
    fake.clock.advance(999);
    expect(pet.interactionState).toBe('poke');
    fake.clock.advance(1);
    expect(pet.interactionState).toBeNull();
    expect(fake.clock.pending).toBe(0);
  });

  it.each([
    ['pat', 1500],
    ['poke', 1000],
    ['celebrate', 2000],
    ['wave', 1500],
  ] as const)('%s lasts %i ms, and playing it again restarts it', (kind, ms) => {
    const pet = usePetStore();
    pet.playInteraction(kind);
    fake.clock.advance(ms - 1);
    pet.playInteraction(kind);
    fake.clock.advance(ms - 1);
    expect(pet.interactionState).toBe(kind);
    fake.clock.advance(1);
    expect(pet.interactionState).toBeNull();
    expect(pet.interactionTick).toBe(2);
  });

  it('a playing interaction is what the pet shows', () => {
    const pet = usePetStore();
    pet.syncWorkflow({ workflowState: 'blocked' });
    expect(pet.resolvedAnimationState).toBe('sleepy');
    pet.playInteraction('pat');
    expect(pet.resolvedAnimationState).toBe('pat');
  });
});

describe('syncWorkflow', () => {
  it('takes defaults for missing and mistyped keys', () => {
    const pet = usePetStore();
    pet.syncWorkflow({ workflowState: 'working', workflowMessage: 'Busy', riskItems: [risk('high')], activeProviderCount: 3 });
    pet.syncWorkflow({ workflowState: '  ', reminderNeeded: 'yes', activeProviderCount: Number.NaN, riskItems: null });
    expect(pet.workflowState).toBe('idle');
    expect(pet.workflowMessage).toBe('');
    expect(pet.reminderNeeded).toBe(true);
    expect(pet.activeProviderCount).toBe(0);
    expect(pet.riskItems).toEqual([]);
    expect(pet.focusTask).toBeNull();
    expect(pet.workflowSemanticState).toBe('waiting_user');
  });

  it('entering review celebrates for 7000 ms; staying does not renew it, re-entering does', () => {
    const pet = usePetStore();
    pet.syncWorkflow({ workflowState: 'review' });
    expect(pet.workflowSemanticState).toBe('completed_recently');
    expect(pet.workflowExpression).toBe('celebrating');
    fake.clock.advance(7000);
    pet.syncWorkflow({ workflowState: 'review' });
    expect(pet.workflowSemanticState).toBe('completed_recently');
    fake.clock.advance(1);
    pet.syncWorkflow({ workflowState: 'review' });
    expect(pet.workflowSemanticState).toBe('idle');
    pet.syncWorkflow({ workflowState: 'working' });
    pet.syncWorkflow({ workflowState: 'review' });
    expect(pet.workflowSemanticState).toBe('completed_recently');
  });

  it('the ambient window opens on becoming ambient and on a text change, for 2200 ms', () => {
    const pet = usePetStore();
    pet.syncWorkflow({ workflowMessage: 'Quiet morning' });
    expect(pet.bubblePriority).toBe('ambient');
    expect(pet.bubbleVisible).toBe(true);
    fake.clock.advance(2200);
    pet.syncWorkflow({ workflowMessage: 'Quiet morning' });
    expect(pet.bubbleVisible).toBe(true);
    fake.clock.advance(1);
    pet.syncWorkflow({ workflowMessage: 'Quiet morning' });
    expect(pet.bubbleVisible).toBe(false);
    // A new text while still ambient opens it again.
    pet.syncWorkflow({ workflowMessage: 'Quiet afternoon' });
    expect(pet.bubbleVisible).toBe(true);
    // Any risk item makes the idle pet silent.
    pet.syncWorkflow({ workflowMessage: 'Quiet afternoon', riskItems: [risk('low')] });
    expect(pet.bubblePriority).toBe('silent');
    expect(pet.bubbleVisible).toBe(false);
  });

  it('the hint window lasts 3200 ms from becoming a hint', () => {
    const pet = usePetStore();
    const risky = { riskItems: [risk('high', 'Unpushed work')] };
    pet.syncWorkflow(risky);
    expect(pet.workflowSemanticState).toBe('at_risk');
    expect(pet.bubbleVisible).toBe(true);
    fake.clock.advance(3201);
    pet.syncWorkflow(risky);
    expect(pet.bubbleVisible).toBe(false);
    expect(pet.statusBubbleText).toBe('Unpushed work');
    // Another risk on top changes the text and opens the window again.
    pet.syncWorkflow({ riskItems: [risk('high', 'Detached HEAD'), ...risky.riskItems] });
    expect(pet.bubbleVisible).toBe(true);
  });

  it('urgent and prompt bubbles show without a window', () => {
    const pet = usePetStore();
    pet.syncWorkflow({ interventionTask: normalizeTask({ tool: 'codex', name: 'Codex', status: 'error', interventionReason: 'Crashed' }) });
    expect(pet.bubbleVisible).toBe(true);
    expect(pet.statusBubbleTitle).toBe('Blocked');
    expect(pet.pulseCycleMs).toBe(1150);
    expect(pet.derivedMoodState).toBe('sleepy');
  });
});

it('steps add up, reset, and are written with digit grouping', () => {
  const pet = usePetStore();
  pet.addSteps(1200);
  pet.addSteps(34);
  expect(pet.dailySteps).toBe(1234);
  expect(pet.formattedSteps).toBe((1234).toLocaleString());
  pet.resetDailySteps();
  expect(pet.dailySteps).toBe(0);
});
