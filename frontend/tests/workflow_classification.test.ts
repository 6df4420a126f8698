import { describe, expect, it } from 'vitest';
import {
  classifyTimelineEvent,
  judgmentPanelState,
  latestClassifiedEvent,
  resumeHeadline,
} from '../src/model/workflow/classification';
import { compareRequestIdentity, firstNonEmptyText, isMovement } from '../src/model/workflow/freshness';

describe('compareRequestIdentity', () => {
  const id = (requestFamilyKey: unknown, requestVersion: unknown) => ({ requestFamilyKey, requestVersion });
  it.each([
    ['same family, other version', id('f', 'v1'), id(' f ', 'v2'), 'fresh_represented_request', true],
    ['same family, both versions missing', id('f', null), id('f', '  '), 'unchanged_request', false],
    ['same family and version', id('f', 'v'), id('f', 'v'), 'unchanged_request', false],
    ['a family against none', id('f', 'v'), id(null, 'v'), 'new_request', true],
    ['two family keys of spaces', id('  ', 'v'), id(' ', 'v'), 'new_request', true],
  ])('%s', (_, previous, next, freshness, changed) => {
    const c = compareRequestIdentity(previous, next);
    expect([c.freshness, c.changed]).toEqual([freshness, changed]);
  });
});

describe('latestClassifiedEvent and classifyTimelineEvent', () => {
  it('has no latest event when no type is classified, and classifies none as null', () => {
    expect(latestClassifiedEvent([{ type: 'custom', createdAt: 5 }, { type: 'x' }])).toBeNull();
    expect(classifyTimelineEvent(null)).toBeNull();
  });

  it('takes the greatest time, the first listed of equal times', () => {
    const a = { type: 'run.started', createdAt: 5, id: 'a' };
    const b = { type: 'workflow.escalated', createdAt: 9, id: 'b' };
    const c = { type: 'intervention.created', createdAt: 9, id: 'c' };
    const d = { type: 'other', createdAt: 20, id: 'd' };
    expect(latestClassifiedEvent([a, b, c, d])?.id).toBe('b');
  });

  const status = { reason: 'cooldown', detail: 'status detail' };
  it.each([
    [
      'state change: explanation first',
      { type: 'workflow.state_changed', summary: 's', title: 't', payload: { primaryDispatchExplanation: 'exp', primaryStatus: status, dispatchRequestFreshness: 'unchanged_request' } },
      { category: 'signal', message: 'exp', requestFreshness: 'unchanged_request', primaryStatusReason: 'cooldown', queuedSuccessorFreshness: null },
    ],
    [
      'state change: an empty summary counts as present',
      { type: 'workflow.state_changed', summary: '', title: 't', payload: { primaryStatus: status } },
      { category: 'signal', message: '', requestFreshness: null, primaryStatusReason: 'cooldown', queuedSuccessorFreshness: null },
    ],
    [
      'state change: a refreshed next primary',
      {
        type: 'workflow.state_changed',
        title: 't',
        payload: {
          executionQueue: { primaryRequestFamilyKey: 'f', primaryRequestVersion: '1', nextPrimaryRequestFamilyKey: 'f', nextPrimaryRequestVersion: '2' },
        },
      },
      { category: 'signal', message: 't', requestFreshness: null, primaryStatusReason: null, queuedSuccessorFreshness: 'fresh_represented_request' },
    ],
    [
      'a queue transition: its reason',
      { type: 'workflow.primary_changed', summary: 's', title: 't', payload: { reason: 'r', dispatchRequestFreshness: 'bogus' } },
      { category: 'signal', message: 'r', requestFreshness: null, primaryStatusReason: null, queuedSuccessorFreshness: null },
    ],
    [
      'a run: lifecycle, then hint, waiting, blocker',
      { type: 'run.blocked', summary: 's', title: 't', payload: { resumeHint: 'hint', blocker: 'b', dispatchRequestFreshness: 'new_request' } },
      { category: 'run', message: 'hint', requestFreshness: null, primaryStatusReason: null, queuedSuccessorFreshness: null },
    ],
    [
      'an intervention: explanation, result, waiting, summary',
      { type: 'intervention.failed', summary: 's', title: 't', payload: { waitingFor: 'w', dispatchRequestFreshness: 'new_request' } },
      { category: 'intervention', message: 'w', requestFreshness: 'new_request', primaryStatusReason: null, queuedSuccessorFreshness: null },
    ],
    [
      'an action: result, then summary, then status detail',
      { type: 'intervention.action_failed', title: 't', payload: { primaryStatus: status, requestFreshness: 'fresh_represented_request' } },
      { category: 'intervention_action', message: 'status detail', requestFreshness: 'fresh_represented_request', primaryStatusReason: 'cooldown', queuedSuccessorFreshness: null },
    ],
    [
      'another type: summary, else title, no status reason',
      { type: 'custom', title: 't', payload: { primaryStatus: status } },
      { category: 'other', message: 't', requestFreshness: null, primaryStatusReason: null, queuedSuccessorFreshness: null },
    ],
  ])('%s', (_, event, expected) => {
    expect(classifyTimelineEvent(event)).toEqual(expected);
  });
});

describe('resumeHeadline', () => {
  it('is null for none, and has no headline when nothing is known', () => {
    expect(resumeHeadline(null)).toBeNull();
    expect(resumeHeadline({})).toEqual({
      requestFreshness: 'new_request',
      hasPrimaryRequest: false,
      hasQueuedSuccessor: false,
      queuedSuccessorSameFamily: false,
      queuedSuccessorFreshness: null,
      headline: null,
    });
  });

  it.each([
    ['the explanation', { primaryDispatchExplanation: 'exp', dispatchRequestFreshness: 'unchanged_request' }, 'exp'],
    ['the status detail', { primaryStatus: { detail: 'detail' } }, 'detail'],
    ['a refreshed primary', { primaryDispatchExplanation: '', dispatchRequestFreshness: 'fresh_represented_request' }, 'current primary was refreshed and is ready to continue as fresh work'],
    ['an unchanged primary', { dispatchRequestFreshness: 'unchanged_request' }, 'current primary is unchanged from the last represented request'],
    [
      'a refreshed successor',
      { primaryRequestFamilyKey: 'f', primaryRequestVersion: '1', nextPrimaryRequestFamilyKey: 'f', nextPrimaryRequestVersion: '2' },
      'next queued primary is a refreshed version of the current work',
    ],
    ['another successor', { primaryRequestFamilyKey: 'f', nextPrimaryRequestFamilyKey: 'g' }, 'next queued primary is ready when the current work yields'],
  ])('headline from %s', (_, resume, headline) => {
    expect(resumeHeadline(resume)?.headline).toBe(headline);
  });

  it('compares the successor with the primary', () => {
    const h = resumeHeadline({ primaryRequestFamilyKey: 'f', primaryRequestVersion: '1', nextPrimaryRequestFamilyKey: 'f', nextPrimaryRequestVersion: '1' });
    expect(h).toMatchObject({ hasPrimaryRequest: true, hasQueuedSuccessor: true, queuedSuccessorSameFamily: true, queuedSuccessorFreshness: 'unchanged_request' });
  });
});

describe('judgmentPanelState', () => {
  it.each([
    [{ summaryCode: 'failure_blocked' }, 'blocked', 'Blocked'],
    [{ summaryCode: 'awaiting_confirmation' }, 'waiting', 'Waiting'],
    [{ summaryCode: 'high_risk', primaryStatus: { reason: 'already_succeeded' } }, 'risk', 'Risk'],
    [{ summaryCode: 'idle' }, 'idle', 'Idle'],
    [{ summaryCode: 'focus' }, 'working', 'Working'],
    [{ summaryCode: null, primaryStatus: { reason: 'cooldown' } }, 'waiting', 'Waiting'],
    [{ primaryStatus: { reason: 'authorization_blocked' } }, 'blocked', 'Blocked'],
    [{ primaryStatus: { reason: 'already_succeeded' } }, 'done', 'Done'],
    [{ primaryStatus: { reason: 'observe' } }, 'working', 'Working'],
    [{}, 'working', 'Working'],
  ])('%o is %s', (judgment, state, badge) => {
    expect(judgmentPanelState(judgment)).toMatchObject({ state, badge });
  });

  it('takes the detail from the status, else the first blocker, highlight, reason, next action', () => {
    expect(judgmentPanelState(null)).toBeNull();
    const j = { summary: 'Sum', blockers: ['b'], transitionHighlights: ['h'], reasons: ['r'], nextAction: 'n' };
    expect(judgmentPanelState({ ...j, primaryStatus: { detail: 'd' } })).toMatchObject({ headline: 'Sum', detail: 'd' });
    expect(judgmentPanelState(j)?.detail).toBe('b');
    expect(judgmentPanelState({ ...j, blockers: [], transitionHighlights: [] })?.detail).toBe('r');
    expect(judgmentPanelState({ nextAction: '' })).toMatchObject({ headline: null, detail: '' });
  });
});

describe('small helpers', () => {
  it('firstNonEmptyText returns the bare word after blanks', () => {
    expect(firstNonEmptyText([null, '', '   ', '  word  ', 'later'])).toBe('word');
    expect(firstNonEmptyText([1, ' '])).toBeNull();
  });

  it.each([
    ['sprint', true],
    ['run', true],
    ['walk', true],
    ['idle', true],
    ['RUN', false],
    [' walk', false],
    ['jog', false],
    [null, false],
  ])('isMovement(%o) is %s', (value, expected) => {
    expect(isMovement(value)).toBe(expected);
  });
});
