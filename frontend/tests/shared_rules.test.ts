// The rules the pages work out again for themselves, over the tables the core's tests run too
// (tests/shared/rules/, tests/monitor/shared_rules_test.cpp): a change on one side fails here or
// there until the other follows.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { keptActivity, scoreForStreak, scoreForTicks, ticksForScore, type ActivityReading } from '../src/model/monitor/kept_activity';
import { keptWorkflow } from '../src/model/monitor/kept_workflow';
import { coreText } from '../src/texts/core_texts';

type Rec = Record<string, unknown>;
const rules = join(dirname(fileURLToPath(import.meta.url)), '../../tests/shared/rules');
const table = (name: string) => JSON.parse(readFileSync(join(rules, name), 'utf8'));

interface Score {
  score: number;
  movement: string;
}
const sameScore = (got: Score, want: Score) => expect(got).toEqual({ score: Math.fround(want.score), movement: want.movement });

const activity = table('activity.json') as {
  streaks: (Score & { seconds: number; busy: number })[];
  kept: { name: string; seconds: number; readings: ActivityReading[]; kept: number[]; core: Score; left: Score }[];
};
const workflow = table('workflow.json') as {
  cases: { name: string; providers: Rec[]; tasks: Rec[]; score: number; now: number; expected: Rec }[];
};

describe('the activity score', () => {
  it.each(activity.streaks.map((c) => [`${c.seconds} s with ${c.busy} busy`, c] as const))('of a streak of %s', (_, c) => {
    sameScore(scoreForStreak(c.seconds, c.busy), c);
    // The streak read back from the score gives the score again.
    const t = ticksForScore(Math.fround(c.score), c.movement);
    expect(t).not.toBeNull();
    sameScore(scoreForTicks(t as number), c);
  });

  it.each(activity.kept.map((c) => [c.name, c] as const))('of the readings left: %s', (_, c) => {
    const kept = c.kept.map((i) => c.readings[i]);
    const core = { score: Math.fround(c.core.score), movement: c.core.movement };
    sameScore(keptActivity(core.score, core.movement, c.readings, kept) ?? core, c.left);
  });
});

describe('the workflow and the summary', () => {
  it.each(workflow.cases.map((c) => [c.name, c] as const))('%s', (_, c) => {
    const out = keptWorkflow(c.tasks, c.providers, c.score, c.now);
    const want = c.expected;
    expect({
      workflowState: out.workflowState,
      workflowConfidence: out.workflowConfidence,
      workflowMessage: out.workflowMessage,
      nextAction: out.nextAction,
      reminderNeeded: out.reminderNeeded,
      developerSummary: out.developerSummary,
      risks: out.riskItems.map(({ level, title, detail }) => ({ detail, level, title })),
      focus: out.focusTask ? { detail: out.focusTask.detail, title: out.focusTask.title } : null,
    }).toEqual(want);
  });
});

describe("the core's texts in these cases", () => {
  // What a tool itself wrote comes through as it is; everything else the core wrote has its English.
  const fromTools = new Set(
    workflow.cases.flatMap((c) =>
      c.providers
        .filter((p) => p.taskKind !== 'git_status')
        .flatMap((p) => [p.waitingOn, p.errorMessage, p.blocker, p.taskDescription].filter((v): v is string => typeof v === 'string')),
    ),
  );
  const texts = new Set(
    workflow.cases.flatMap((c) => {
      const e = c.expected as { workflowMessage: string; nextAction: string; developerSummary: string; risks: Rec[]; focus: Rec | null };
      return [e.workflowMessage, e.nextAction, e.developerSummary, ...e.risks.flatMap((r) => [r.title, r.detail]), e.focus?.detail].filter(
        (v): v is string => typeof v === 'string' && !fromTools.has(v),
      );
    }),
  );
  it.each([...texts])('%s', (text) => {
    expect(coreText(text, false)).not.toMatch(/[\u3000-\u9fff\uff00-\uffef]/);
  });
});
