import { describe, expect, it } from 'vitest';
import { eventSignature, mergeTimeline, timelineKey, type TimelineEvent } from '../src/model/workflow/timeline';

const ev = (eventKey: string, createdAt: number, over: Partial<TimelineEvent> = {}): TimelineEvent => ({
  id: `event:${eventKey}:${createdAt}`,
  eventKey,
  workflowId: 'wf',
  type: 'run.started',
  sourceKind: 'monitor',
  sourceRef: null,
  title: 't',
  summary: 's',
  status: 'running',
  createdAt,
  payload: {},
  ...over,
});

describe('keys and signatures', () => {
  it('joins trimmed parts and drops the empty ones', () => {
    expect(timelineKey('run-status', ' wf ', '', null, 'r1', 'running')).toBe('run-status:wf:r1:running');
    expect(timelineKey('workflow-queue-transition', 'wf', 'promoted', 'queue', 0)).toBe('workflow-queue-transition:wf:promoted:queue:0');
  });

  it('signs an event by key, status and summary, missing ones empty', () => {
    expect(eventSignature(ev('k', 1, { summary: 'x' }))).toBe('k|running|x');
    expect(eventSignature({ eventKey: 'k' })).toBe('k||');
  });
});

describe('mergeTimeline', () => {
  it.each([
    ['keeps the newest event of a key', [ev('a', 1), ev('b', 2)], [ev('a', 5)], 200, ['a@5', 'b@2']],
    ['keeps an older stored event over a new older one', [ev('a', 9)], [ev('a', 5)], 200, ['a@9']],
    [
      'lets the new event of the same key and time win',
      [ev('a', 5, { summary: 'old' })],
      [ev('a', 5, { summary: 'new' })],
      200,
      ['a@5:new'],
    ],
    ['orders equal times by their place in the list', [ev('x', 3), ev('y', 3)], [ev('z', 3)], 200, ['x@3', 'y@3', 'z@3']],
    ['drops the oldest beyond the limit', [ev('a', 1), ev('b', 2), ev('c', 3)], [], 2, ['c@3', 'b@2']],
  ])('%s', (_, existing, incoming, limit, expected) => {
    const merged = mergeTimeline(existing, incoming, limit);
    const label = (e: TimelineEvent) => `${e.eventKey}@${e.createdAt}${e.summary === 's' ? '' : `:${e.summary}`}`;
    expect(merged.map(label)).toEqual(expected);
  });

  it('never keeps two events of one key', () => {
    const merged = mergeTimeline(
      Array.from({ length: 50 }, (_, i) => ev(`k${i % 5}`, i)),
      Array.from({ length: 50 }, (_, i) => ev(`k${i % 7}`, 100 - i)),
    );
    expect(new Set(merged.map((e) => e.eventKey)).size).toBe(merged.length);
  });
});
