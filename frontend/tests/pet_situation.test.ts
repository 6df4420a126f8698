import { describe, expect, it } from 'vitest';
import {
  bubbleContentOf,
  bubblePriorityOf,
  bubbleVisibleOf,
  derivedMoodOf,
  highestRiskLevel,
  pulseCycleMsOf,
  resolveAnimationState,
  semanticStateOf,
  STATE_LOOKS,
  type PetSituation,
  type SemanticState,
} from '../src/model/pet/situation';
import { firstNonBlank, isExternalWaitText, isUserWaitText } from '../src/model/pet/text';

const calm: PetSituation = {
  workflowState: 'idle',
  workflowMessage: '',
  developerSummary: '',
  reminderNeeded: false,
  activeProviderCount: 0,
  focusTask: null,
  nextAction: '',
  riskItems: [],
  interventionTask: null,
  monitorMuted: false,
  monitorIssueSummary: '',
  healthSummary: '',
  pendingDecisionCount: 0,
  workflowJudgment: null,
};
const sit = (over: Partial<PetSituation>): PetSituation => ({ ...calm, ...over });

describe('text tests', () => {
  it('firstNonBlank trims and skips blanks and non-texts', () => {
    expect(firstNonBlank(undefined, '  ', null, 3, ' a ', 'b')).toBe('a');
    expect(firstNonBlank()).toBe('');
    expect(firstNonBlank(' ', '\t')).toBe('');
  });

  it.each([
    ['Waiting for USER approval', true, false],
    ['needs your reply', true, false],
    ['decision pending', true, true],
    ['CI build', false, true],
    ['third-party API', false, true],
    ['Third party', false, true],
    ['thirdparty', false, false],
    ['background sync', false, true],
    ['lunch', false, false],
    ['', false, false],
  ])('"%s": user wait %s, external wait %s', (text, user, external) => {
    expect(isUserWaitText(text)).toBe(user);
    expect(isExternalWaitText(text)).toBe(external);
  });

  it('non-texts are never waits', () => {
    expect(isUserWaitText(null)).toBe(false);
    expect(isExternalWaitText(42)).toBe(false);
  });
});

describe('semantic state', () => {
  const cases: [string, Partial<PetSituation>, SemanticState, boolean?][] = [
    ['nothing at all', {}, 'idle'],
    ['an errored task even while idle', { interventionTask: { status: 'error' } }, 'blocked'],
    ['workflow blocked', { workflowState: 'blocked' }, 'blocked'],
    ['judgment failure_blocked', { workflowJudgment: { summaryCode: 'failure_blocked' } }, 'blocked'],
    ['judgment authorization_blocked', { workflowJudgment: { primaryStatus: { reason: 'authorization_blocked' } } }, 'blocked'],
    ['a reminder beats suggested actions', { reminderNeeded: true, interventionTask: { suggestedActions: ['Retry'] } }, 'waiting_user'],
    ['suggested actions alone', { interventionTask: { suggestedActions: ['Retry'] } }, 'needs_intervention'],
    ['blank suggested actions are none', { interventionTask: { suggestedActions: ['  '] } }, 'idle'],
    // A next step is advice: it asks nothing of the user, whatever its words.
    ['a judgment next action', { workflowJudgment: { nextAction: 'Run tests' } }, 'idle'],
    ['a next action that names the user', { nextAction: 'Review your diff' }, 'idle'],
    ['a judgment action candidate', { workflowJudgment: { actionCandidate: { actionId: 'a' } } }, 'needs_intervention'],
    ['pending decisions count without a task as a user wait', { pendingDecisionCount: 1 }, 'waiting_user'],
    ['waiting_input', { workflowState: 'waiting_input' }, 'waiting_user'],
    ['awaiting confirmation', { workflowJudgment: { primaryStatus: { reason: 'awaiting_confirmation' } } }, 'waiting_user'],
    ['a focus waiting for approval', { focusTask: { waitingFor: 'approval of plan' } }, 'waiting_user'],
    ['a focus waiting for a build', { focusTask: { waitingFor: 'nightly build' } }, 'waiting_external'],
    ['a focus waiting for a word with "ci" in it', { focusTask: { waitingFor: 'precision' } }, 'waiting_external'],
    ['a focus waiting for "decision" is a user wait first', { focusTask: { waitingFor: 'decision' } }, 'waiting_user'],
    ['a high risk', { riskItems: [{ level: 'high', title: 'x' }] }, 'at_risk'],
    ['a medium risk among low ones', { riskItems: [{ level: 'low' }, { level: 'medium' }] }, 'at_risk'],
    ['low risks alone', { riskItems: [{ level: 'low' }, { level: 'low' }] }, 'idle'],
    ['review_failed', { workflowState: 'review_failed' }, 'at_risk'],
    ['working with two tools', { workflowState: 'working', activeProviderCount: 2 }, 'waiting_external'],
    ['working with no tool', { workflowState: 'working' }, 'active'],
    ['multi_tool', { workflowState: 'multi_tool' }, 'active'],
    ['tools busy while idle', { activeProviderCount: 1 }, 'active'],
    ['judgment cooldown', { workflowJudgment: { primaryStatus: { reason: 'cooldown' } } }, 'waiting_external'],
    ['review just entered', { workflowState: 'review' }, 'completed_recently', true],
    ['review long ago', { workflowState: 'review' }, 'idle', false],
  ];
  it.each(cases)('%s', (_, over, expected, completion = false) => {
    expect(semanticStateOf(sit(over), completion)).toBe(expected);
  });
});

describe('looks by state', () => {
  it('gives the table of each state', () => {
    expect(STATE_LOOKS.waiting_external).toEqual({
      expression: 'busy',
      tone: 'working',
      miniMode: 'focus',
      miniPulse: 'active',
      attentionLevel: 1,
      priority: 'silent',
    });
    expect(STATE_LOOKS.blocked.attentionLevel).toBe(3);
    expect(STATE_LOOKS.completed_recently.expression).toBe('celebrating');
  });

  it('idle priority is ambient only with a message and nothing else', () => {
    expect(bubblePriorityOf('idle', sit({ workflowMessage: 'All quiet' }))).toBe('ambient');
    expect(bubblePriorityOf('idle', sit({ workflowMessage: '  ' }))).toBe('silent');
    expect(bubblePriorityOf('idle', sit({ workflowMessage: 'All quiet', riskItems: [{ level: 'low' }] }))).toBe('silent');
    expect(bubblePriorityOf('idle', sit({ workflowMessage: 'All quiet', focusTask: { title: 'x' } }))).toBe('silent');
    expect(bubblePriorityOf('active', sit({}))).toBe('ambient');
  });

  it.each([
    ['urgent', 1150],
    ['prompt', 1800],
    ['watch', 3200],
    ['active', 0],
    ['idle', 0],
  ] as const)('pulse %s cycles in %i ms', (pulse, ms) => expect(pulseCycleMsOf(pulse)).toBe(ms));

  it.each([
    ['blocked', 'sleepy'],
    ['waiting', 'happy'],
    ['intervention', 'happy'],
    ['busy', 'excited'],
    ['celebrating', 'excited'],
    ['cautious', 'normal'],
    ['idle', 'sleepy'],
  ] as const)('expression %s gives mood %s (current sleepy)', (expression, mood) => {
    expect(derivedMoodOf(expression, 'sleepy')).toBe(mood);
  });

  it('highest risk level', () => {
    expect(highestRiskLevel([])).toBe('none');
    expect(highestRiskLevel([{ level: 'bogus' }])).toBe('low');
    expect(highestRiskLevel([{ level: 'medium' }, { level: 'high' }])).toBe('high');
  });
});

describe('animation state', () => {
  it.each([
    ['poke', 'celebrating', 'run', 'excited', 'poke'],
    [null, 'celebrating', 'run', 'excited', 'celebrate'],
    [null, 'waiting', 'idle', 'happy', 'wave'],
    [null, 'intervention', 'walk', 'happy', 'wave'],
    [null, 'blocked', 'sprint', 'sleepy', 'sleepy'],
    [null, 'busy', 'idle', 'excited', 'excited'],
    [null, 'busy', 'walk', 'excited', 'walk'],
    [null, 'idle', 'idle', 'sleepy', 'sleepy'],
    [null, 'idle', 'idle', 'normal', 'idle'],
    [null, 'cautious', 'run', 'normal', 'run'],
  ] as const)('%s / %s / %s / %s shows %s', (interaction, expression, movement, mood, shown) => {
    expect(resolveAnimationState(interaction, expression, movement, mood)).toBe(shown);
  });
});

describe('status bubble', () => {
  it('blocked: reason, next action as a strong tool detail, one chip', () => {
    const s = sit({
      workflowState: 'blocked',
      nextAction: ' Fix the lock ',
      interventionTask: { interventionReason: 'Tests fail', recommendedAction: 'Rerun', waitingFor: 'CI' },
    });
    expect(bubbleContentOf('blocked', s)).toEqual({
      title: 'Blocked',
      text: 'Tests fail',
      detail: { icon: '🛠️', label: 'Fix the lock', emphasis: 'strong' },
      chips: ['Rerun'],
      priority: 'urgent',
    });
    const bare = bubbleContentOf('blocked', sit({ interventionTask: { waitingFor: 'CI' } }));
    expect(bare.text).toBe('Need help to continue');
    expect(bare.detail).toEqual({ icon: '⏳', label: 'CI', emphasis: 'strong' });
    expect(bare.chips).toEqual([]);
  });

  it('needs a decision: at most two non-blank suggested actions', () => {
    const c = bubbleContentOf('needs_intervention', sit({ interventionTask: { suggestedActions: ['', 'A', ' B ', 'C'], interventionHint: 'Hint' } }));
    expect(c.text).toBe('Hint');
    expect(c.chips).toEqual(['A', 'B']);
    expect(c.detail).toBeNull();
  });

  it('waiting for you: the task wait first, then the focus wait', () => {
    const c = bubbleContentOf('waiting_user', sit({ focusTask: { waitingFor: 'your OK', detail: 'Plan ready' } }));
    expect(c).toMatchObject({ title: 'Waiting for you', text: 'Plan ready', detail: { icon: '⏳', label: 'your OK', emphasis: 'strong' } });
    expect(bubbleContentOf('waiting_user', sit({})).text).toBe('Need your input to continue');
  });

  it('at risk: the first risk, warning icon only when high', () => {
    const risks = [{ level: 'medium', title: 'Dirty tree', detail: '12 files' }, { level: 'high', title: 'Other' }];
    expect(bubbleContentOf('at_risk', sit({ riskItems: risks }))).toMatchObject({
      text: 'Dirty tree',
      detail: { icon: '•', label: '12 files' },
      chips: ['Dirty tree'],
      priority: 'hint',
    });
    expect(bubbleContentOf('at_risk', sit({ riskItems: [{ level: 'high', title: 'T', detail: 'D' }] })).detail?.icon).toBe('⚠️');
  });

  it('active: muted monitor shows the muted icon; idle has no fixed text', () => {
    const active = bubbleContentOf('active', sit({ monitorIssueSummary: '1 source down', monitorMuted: true, nextAction: 'Go' }));
    expect(active).toMatchObject({ text: 'Working through it', detail: { icon: '🔕', label: '1 source down' }, chips: ['Go'] });
    const idle = bubbleContentOf('idle', sit({ healthSummary: 'All good' }));
    expect(idle).toEqual({ title: 'Wobbin', text: '', detail: { icon: '🩺', label: 'All good' }, chips: [], priority: 'silent' });
  });

  it('waiting external and done', () => {
    expect(bubbleContentOf('waiting_external', sit({ focusTask: { title: 'Deploy', waitingFor: 'CI' } }))).toMatchObject({
      title: 'Working in background',
      text: 'Still making progress',
      detail: { icon: '⏳', label: 'CI' },
      chips: ['Deploy'],
    });
    expect(bubbleContentOf('completed_recently', sit({ nextAction: 'Merge' }))).toMatchObject({
      title: 'Done',
      text: 'Wrapped up that step',
      detail: { icon: '✅', label: 'Merge' },
    });
  });

  it('visibility by priority and window', () => {
    const content = bubbleContentOf('idle', sit({}));
    expect(bubbleVisibleOf('urgent', content, false, false)).toBe(true);
    expect(bubbleVisibleOf('prompt', content, false, false)).toBe(true);
    expect(bubbleVisibleOf('hint', content, true, false)).toBe(true);
    expect(bubbleVisibleOf('hint', content, false, true)).toBe(false);
    expect(bubbleVisibleOf('ambient', content, false, true)).toBe(true);
    expect(bubbleVisibleOf('silent', content, true, true)).toBe(false);
    const empty = { title: '', text: '', detail: null, chips: [], priority: 'hint' as const };
    expect(bubbleVisibleOf('hint', empty, true, true)).toBe(false);
  });
});
